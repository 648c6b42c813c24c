// SPDX-License-Identifier: MIT
// What an interrupted export leaves behind: nothing but the tables it finished. On SIGINT,
// SIGTERM and SIGHUP the temporary file of every table being written is removed and the program
// ends as the signal ends a program (status 128 + N: 130 for Ctrl-C, 143 for SIGTERM). SIGPIPE is
// left alone: a reader that goes away ends the program quietly with 141.
#ifndef RBEXPORT_FILES_INTERRUPT_H
#define RBEXPORT_FILES_INTERRUPT_H

#include <functional>

namespace rbexport::InterruptCleanup {

// Installs the handlers; once per run, before the first table file is made.
void Install();

// The files that the handler removes, each from Create until Forget with the slot Create gave
// (several tables are written at once with --jobs). make() makes the file and says whether it
// did; it runs with the path already known to the handler and with no signal acted on meanwhile,
// so that no moment is left in which a signal could leave the file behind. The text must stay
// valid (and unchanged) until Forget: the handler reads it as it is. slot receives -1 when make()
// failed or every slot is taken (kSlots files at once); Forget(-1) does nothing.
inline constexpr int kSlots = 64;
bool Create(const char *path, const std::function<bool()> &make, int &slot);
void Forget(int slot);

// Gives a finished file its name: place() runs with no signal acted on meanwhile, then the slot
// is forgotten (also when place() throws). A signal that comes while a file is being placed waits
// for it, and a file is never placed once the files have been removed; so a table is either whole
// under its name or gone, and its writer never finds its temporary file removed under it.
void Finish(int &slot, const std::function<void()> &place);

// Windows runs signal handlers on a thread of their own and cannot remove a file that is open,
// so there the handler only notes the signal, and the export ends at the next record through
// this check. Throws an ExportError (ErrorKind::Interrupted) with the signal once one has come;
// returns otherwise (always, on other systems).
#if defined(_WIN32)
void Check();
#else
inline void Check() {}
#endif

}  // namespace rbexport::InterruptCleanup

#endif
