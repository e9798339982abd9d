// The remembered directories: each directory question of an operation
// starts from one of them and updates it, so that the next question
// offers what was answered last. app_main fills the target and source
// directories with the start directory; Prepare sets the boundary one.
// Each holds a directory text of ui/dir.h (at most 131 characters).
#pragma once

constexpr int APP_DIR_SIZE = 132;
extern char app_target_dir[APP_DIR_SIZE];
extern char app_source_dir[APP_DIR_SIZE];
extern char app_boundary_dir[APP_DIR_SIZE];
