// Where this build put what the suites run or read: the tool, its helpers and the fuzz
// corpus. Only build_paths.cpp is compiled with those paths, so that the suites' own
// sources hold none and compile alike in every clone (a compiler cache then shares them).
#pragma once

namespace build_paths {

const char* relabel_binary();
const char* commit_lock_holder();
const char* rename_hook();
const char* processors_hook();
const char* fuzz_dir();

}  // namespace build_paths
