// exitclose.h -- attached layers still open when their thread ends
// (exitclose.cpp). The driver's attach.cpp and close.cpp are its users.

#ifndef VOK_EXITCLOSE_H
#define VOK_EXITCLOSE_H

#include "channelInt.h"

extern "C" {

// Records a layer once it is stacked (inst->self is set), so that its
// thread's end closes it while everything it writes to is still open.
void VokExitTrack(Vok_ChannelInstance *inst);
// Forgets a layer that is being released; harmless for one not recorded.
void VokExitForget(Vok_ChannelInstance *inst);
// Tcl begins to close the layer's stack in this thread, which Tcl no
// longer names as the stack's thread from then on.
void VokExitClosing(Vok_ChannelInstance *inst);

} // extern "C"

#endif
