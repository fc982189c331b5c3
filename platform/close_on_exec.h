#pragma once

namespace twk::platform {

// Marks every open descriptor above 2 close-on-exec: those this process
// inherited from whoever started it and those a library opened without the
// flag (the web engine keeps "/dev/urandom" open so). The program's own
// opens set the flag themselves; this catches the rest once they exist.
void mark_descriptors_close_on_exec();

}  // namespace twk::platform
