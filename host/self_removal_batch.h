// The text of "killself.bat", the hidden batch that deletes the updater's executable once the
// updater's process has ended and released it, then deletes itself.
#pragma once

#include "host/host.h"

namespace tsj {

// The batch for the executable at exe_path. With <P> standing for exe_path with every '%'
// doubled, the text is these lines, CR LF between them, none after the last, no NUL:
//
//   :del
//   del "<P>"
//   set /a tsj_pass+=1
//   if %tsj_pass% gtr 20 if exist "<P>" "%SystemRoot%\system32\ping.exe" -n 2 127.0.0.1 >nul
//   if exist "<P>" if %tsj_pass% lss 80 goto del
//   del %0
//
// It grew from a five-line loop (":del", set Path="<path>", "del %Path%",
// "if exist %Path% goto del", "del %0") by two mends:
//  - The path is written into each line that uses it rather than carried in a variable. cmd
//    expands '%' in a batch line, so a path holding "%x%" named another file; "%%" is the
//    batch form of a literal '%'. But a variable cannot carry a '%' either: Wine's cmd expands
//    a variable's value once more after substituting it (Windows' cmd does not), so the value
//    "a%x%b" would still name "ab" there. Quoting keeps blanks, '&', '^' and parentheses
//    literal; '!' is literal too, as delayed expansion is off unless a user turns it on.
//  - The loop is bounded, since an executable that can never be deleted (read-only, denied
//    access) would otherwise keep a hidden cmd spinning for ever. The updater exits right
//    after starting the batch, so 20 attempts without pause normally suffice; then one attempt
//    per second (ping's one-second gap between two echoes is the one pause every cmd has)
//    for another minute covers an exit slowed by cleanup or a virus scanner still holding the
//    image. ping is named by its full path so that no program in the updater's folder runs
//    in its place. The batch deletes itself in either case. The counter starts unset, which
//    "set /a" reads as 0, so that ":del" stays the first line; the updater clears tsj_pass
//    from the environment the batch inherits, since a value below zero would stretch the
//    loop without end.
Text self_removal_batch(const Text& exe_path);

}  // namespace tsj
