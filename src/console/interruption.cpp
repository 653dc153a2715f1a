// The interruption's handler: only calls that are safe in a signal handler.
#include "console/interruption.h"

#include "console/progress.h"
#include "files/output_file.h"
#include "platform/platform.h"

namespace relabel {

namespace {

extern "C" void clean_up_and_reraise(int sig) {
  clear_progress_line_on_interruption();
  remove_uncommitted_temporaries();
  platform::end_by_signal(sig);
}

}  // namespace

void end_cleanly_on_interruption() { platform::on_interruption(clean_up_and_reraise); }

}  // namespace relabel
