// One capture at a time per user session.
#pragma once

namespace kadrix {

// Takes the session-wide lock of this program for the rest of the process's life.
// False when another instance of the program holds it (the caller then ends at once);
// true when it was taken, or when no lock can be had at all (a program that cannot
// lock still runs rather than refusing the user). Linux: flock on a private file in
// $XDG_RUNTIME_DIR (else a per-user file in /tmp), never inherited by child
// processes; Windows: a named mutex in the session's namespace.
bool TakeSingleInstanceLock();

}  // namespace kadrix
