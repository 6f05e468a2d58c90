#ifndef KFX_STOP_REQUEST_H_
#define KFX_STOP_REQUEST_H_

// A request to end the run early: the statement in flight completes, nothing
// further is sent, and the next run of the same command goes on from there.
// Made by the platform's stop signals (InitPlatform), safe to make from a
// signal handler or another thread.

void RequestStop();
bool StopRequested();
// Waits `milliseconds`, or less when a stop is requested meanwhile; false
// then.
bool WaitUnlessStopped(int milliseconds);
// Forgets the request; for a process that runs more than once.
void ClearStopRequest();

#endif  // KFX_STOP_REQUEST_H_
