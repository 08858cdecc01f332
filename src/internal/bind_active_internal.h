// The waits of the active node's binding run, each a step of its own so that its counts can be
// checked alone. Every wait goes through the time seam.
#pragma once

namespace quelha_internal {

// The peer's "service" attribute read until it is "stopped" (then deleted): 40 reads, the first
// at once, then one every 30 s. False after the 40th failed read and its 30 s.
bool BindWaitPeerServicesStopped(const char* peerName);
// This node brought online, then "DUMMY_END" awaited once a second for up to 4802 checks; the web
// server restarted once it runs. False at the time-out.
bool BindBringLocalOnline();
// Both nodes online and neither member of the overview offline, checked once a second for up to
// 601 checks. False at the time-out.
bool BindWaitPeerOnline();

}  // namespace quelha_internal
