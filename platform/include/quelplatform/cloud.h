// The cloud services a node signs up to (stand-in): the cloud account, the cloud service's API key
// and the push service of notifications to mobile devices. State in ".platform/cloud.json", every
// call recorded in ".platform/cloud.log"; documented in platform/src/cloud/README.md.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Signs the node out of its cloud account; active non-zero when the node served as the pair's
// active server (the account then holds the cluster's name too). 0 (also when no account was
// signed in), -1 for a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELMYQNAccountLogout(int active);

// Removes the cloud service's API key of the node (flags: 1 also revokes it at the service). 0
// (also when there was none), -1 for a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELCloudServiceRemoveApiKey(int flags);

// Revokes the node's registrations with the push service. 0 (also when there were none), -1 for a
// state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELPushserviceRevoke(void);

#ifdef __cplusplus
}
#endif
