#pragma once

// Subreaping: what this program's children start and leave behind comes
// back to it, to be ended. A child leads a group of its own, which goes
// with it (child.hpp), but a process may leave the group: into a session
// of its own (setsid), or by a double fork whose middle process exits. The
// kernel hands a process whose parent process dies to its nearest living
// ancestor that is a child subreaper (PR_SET_CHILD_SUBREAPER), and to init
// of its PID namespace when there is none; a Subreaping makes this program
// a subreaper for as long as it lives, so that such a process becomes its
// child, which only this program can reap, and endorphans can end it.
//   - the setting is this process's, whichever thread makes it; it stays
//     across execve, but the kernel does not hand it on to a child across
//     fork or clone: a child's orphans come here, not to the child;
//   - it takes in only what is orphaned while it lives: a process whose
//     parent died before, or dies after, goes where the kernel sends it
//     then, and a process taken in stays this program's child when the
//     scope ends;
//   - a descendant that made itself a subreaper takes in the orphans below
//     it, which come here only once it dies;
//   - a process whose parent still lives is not this program's child, and
//     is ended only once that parent is gone;
//   - SIGKILL of this program leaves no say: what was taken in goes to the
//     next subreaper up, or to init.
// The setting that was in force comes back when the Subreaping goes, so
// that one made inside another leaves this program a subreaper.

#include <chrono>
#include <string>
#include <vector>

#include "process/child.hpp"

namespace speedgauge::process {

// ORPHANS_BOUND is how long endorphans goes on by default: long enough for
// a few generations to die and be taken in one after another, short
// against a stop's grace.
constexpr auto ORPHANS_BOUND = std::chrono::seconds(1);

class Subreaping {
  public:
    Subreaping();
    ~Subreaping();
    Subreaping(const Subreaping &) = delete;
    Subreaping &operator=(const Subreaping &) = delete;

    // taken tells whether the kernel made this program a subreaper.
    bool taken() const { return taken_; }

    // endorphans ends every child of this program but the children of kept
    // that are not yet reaped: each gets SIGKILL and is reaped by its own
    // pid, never by a wait for any child, so that no other child's status
    // is taken from it; a child that had already ended (a zombie) is
    // reaped likewise. The children are those whose parent /proc shows to
    // be this program, and nothing else is ever signalled. As each one
    // dies its own children come here in its place, so the look is made
    // again, until a look finds none or bound has passed. It tells why not
    // all could be ended, "" when the last look found none: some were left
    // at the bound, /proc cannot be read, or it is not of this program's
    // PID namespace (nothing is signalled then). A process that takes
    // SIGKILL in an uninterruptible wait (a hung file system) ends only
    // when the kernel lets it, and past the bound is left to end so.
    // Every Child this program still owns must be in kept: one that is not
    // is ended, and its owner finds it gone (status 127).
    std::string endorphans(const std::vector<const Child *> &kept,
                           Clock::duration bound = ORPHANS_BOUND) const;

  private:
    bool taken_ = false;
    int previous_ = 0;
};

}  // namespace speedgauge::process
