// What an interrupted run leaves behind: nothing. On an interruption (Ctrl-C, SIGTERM,
// SIGHUP and the other signals that would end the process) the progress line is blanked
// and the uncommitted temporary files removed, then the process ends by that signal.
#pragma once

namespace relabel {

// Installs the handler. Called once by main, before anything is written.
void end_cleanly_on_interruption();

}  // namespace relabel
