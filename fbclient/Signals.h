#pragma once
// The client library puts handlers of its own on TERM and INT the first time
// a process calls into it (an attach to a database or a service). From then on
// such a signal shuts down every attachment of the process at once, racing
// whatever the program is doing with them, and a signal that was ignored at
// start (nohup, a service manager) is no longer ignored. While the library
// puts its handler in place there is also a moment in which a TERM reaches
// neither the library nor the program: it is lost.
//
// The programs own these signals: they end through their normal close.
// SettleSignals() lets the library make that one-time set-up at once, with
// TERM and INT held back in the calling thread (and so in the thread the
// library starts), and puts the handling found before it back; a shutdown that
// the library starts from a signal is refused from then on. The library never
// installs its handlers again. A program calls it first thing in main, while
// its only thread holds the signals back (SignalCloser::HoldSignals), so that
// no signal can come in that moment; every attach calls it too, in case
// nobody has yet.
namespace fb {

void SettleSignals();

}  // namespace fb
