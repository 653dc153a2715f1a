// The floor of any tool that must see every byte: a copy of a file through user space,
// 1 MiB read into one buffer and written to a new file until the end. bench/run times it
// as the "copy" reference row; relabel's time is held to a multiple of it.
//
//   copy INPUT OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "copy: %s: %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy INPUT OUTPUT\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return fail("cannot open", argv[1]);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return fail("cannot create", argv[2]);
  constexpr size_t kBuffer = size_t{1} << 20;
  auto buffer = std::make_unique<char[]>(kBuffer);
  for (;;) {
    const ssize_t got = read(in, buffer.get(), kBuffer);
    if (got < 0) return fail("cannot read", argv[1]);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer.get() + done, static_cast<size_t>(got - done));
      if (put < 0) return fail("cannot write", argv[2]);
      done += put;
    }
  }
  if (close(out) != 0) return fail("cannot write", argv[2]);
  return 0;
}
