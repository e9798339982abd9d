// Shared helpers of the unit tests: a headless fixture and screen readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include <sys/resource.h>
#include <string>
#include <vector>

// Resets the video grid, the key queue, the tone log and the switch request
// before each test; makes a fresh temporary directory the host current
// directory and resets the DOS layer on it (so C:'s current directory is
// that directory); goes back and removes it afterwards.
class HeadlessTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // The temporary directory of this test (host path).
    std::filesystem::path tmp;
    std::filesystem::path old_cwd;
    // Writes a file under tmp (relative path), making directories.
    void write_file(const std::string &rel, const std::string &bytes);
    std::string read_file(const std::string &rel);
};

// Screen readers.
std::string row_text(int row);                   // 80 characters
std::string cells_text(int col, int row, int n); // n characters
uint8_t attr_at(int col, int row);

// How many more files the DOS layer could open now: a probe file in the
// current directory is opened until the handles run out, then closed again
// and removed.
int free_dos_handles(void);

// Seeks DOS handle h to at and reads up to n bytes (each step expected to
// succeed); what was read.
std::string dos_read_at(int h, int32_t at, uint32_t n);

// Calls each with the bytes of every seed in fuzz/corpus/<corpus>/ (the
// seed's name as a scoped trace); the number of seeds. The fuzz targets
// check their rules themselves and abort the process when one breaks, so a
// replay fails by crashing, not by an expectation.
int corpus_for_each(const char *corpus, const std::function<void(const std::string &)> &each);

// Keys from a readable script: words separated by blanks. Words: Up Down
// Left Right Home End PgUp PgDn Ins Del Tab ShTab Enter Esc Bs Space AltB
// AltD AltE AltJ AltK; a word in quotes ("text") types its characters;
// #n pushes the byte n; any other word types itself.
void push_keys(const std::string &script);

// Tones as (frequency, count) pairs, then clears the log.
std::vector<std::pair<int, int>> take_tones();

// In a child process of a test (a death test) that is to end as the
// programs end: no core file, and the programs' own handlers of the
// terminal's signals (term_init, console mode). With a limit, the host
// refuses to let a file grow past limit bytes, SIGXFSZ at its default
// action until term_init. Ends the child (status 2) when it cannot.
void child_as_program(rlim_t limit = RLIM_INFINITY);

// While it lives, the host refuses to let any file of this process grow
// past the given size, as a full disk would (writes beyond fail with
// EFBIG; the signal that would end the process is ignored).
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};
