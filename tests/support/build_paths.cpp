// The paths tests/CMakeLists.txt gives this file alone.
#include "support/build_paths.h"

namespace build_paths {

const char* relabel_binary() { return RELABEL_BINARY; }
const char* commit_lock_holder() { return COMMIT_LOCK_HOLDER; }
const char* rename_hook() { return RENAME_HOOK; }
const char* processors_hook() { return PROCESSORS_HOOK; }
const char* fuzz_dir() { return FUZZ_DIR; }

}  // namespace build_paths
