// Fault injection and call counts of the DOS file operations (dos.h).
//
// Each armed fault is a countdown on one operation; every call of that
// operation counts every armed countdown down, and the call that brings one
// to zero fails (or writes short). Calls are counted before anything else
// is checked, so "the nth call" is the nth call whatever it asks for. A
// watcher (dos_fault_watch) runs before the count.
#include "platform/dos_int.h"

#include <vector>

namespace
{

struct Fault {
    DosOp op;
    int left;
    DosFault kind;
};
std::vector<Fault> faults;
int op_counts[DOS_OP_COUNT];
void (*watcher)(DosOp op);
bool watching; // the watcher is running: its own calls are not watched

} // namespace

void dos_fault_set(DosOp op, int nth, DosFault kind)
{
    if (op < 0 || op >= DOS_OP_COUNT || nth < 1)
        return;
    faults.push_back({op, nth, kind});
}

void dos_fault_watch(void (*watch)(DosOp op))
{
    watcher = watch;
}

void dos_fault_clear(void)
{
    faults.clear();
    watcher = nullptr;
}

int dos_op_count(DosOp op)
{
    dos_ensure_ready();
    if (op < 0 || op >= DOS_OP_COUNT)
        return 0;
    return op_counts[op];
}

void dos_op_counts_reset(void)
{
    for (int &n : op_counts)
        n = 0;
}

bool dos_fault_hits(DosOp op, DosFault *kind)
{
    dos_ensure_ready();
    if (watcher && !watching) {
        watching = true;
        watcher(op);
        watching = false;
    }
    op_counts[op]++;
    bool hit = false;
    for (size_t i = 0; i < faults.size();) {
        if (faults[i].op == op && --faults[i].left == 0) {
            if (!hit)
                *kind = faults[i].kind;
            hit = true;
            faults.erase(faults.begin() + (long)i);
            continue;
        }
        i++;
    }
    return hit;
}
