// The passive node's single-step space operations, run by the space message handler for the
// active's requests. Each carries the request out, answers it (recording the answer here first)
// and returns the handler's result: 0 when the answer went out, -1 when it did not or when the
// received file could not be kept (then nothing is answered).
#pragma once

#include <string>

// "SPCDLREQ": deletes the space of the path.
int PassiveSpaceDelete(const std::string& path);
// "SPCUDREQ": takes the volume or LUN of the path off its array.
int PassiveSpaceUndeploy(const std::string& path);
// "SPCMSREQ": sets the metadata that the received meta file describes.
int PassiveSpaceMetaSet(const char* received);
// "SPCADREQ": adds the disks that the received add-disk file describes.
int PassiveSpaceAddDisk(const char* received);
// "SPCRSREQ": grows the space of the path to the size (sized: the frame held a readable size).
int PassiveSpaceResize(const std::string& path, bool sized, unsigned int sizeMiB);
// "SPCULREQ": grows the space of the path into unallocated room.
int PassiveSpaceUnalloc(const std::string& path);
