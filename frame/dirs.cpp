// The remembered directories of dirs.h.
#include "frame/dirs.h"

char app_target_dir[APP_DIR_SIZE];
char app_source_dir[APP_DIR_SIZE];
char app_boundary_dir[APP_DIR_SIZE];
