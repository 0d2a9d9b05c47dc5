// TLV helpers for code that reads or answers management signals by hand,
// without the signal buffer. They work on pool signals only.
#pragma once

#include <cstdint>

struct smf_Signal_t;

// The value of the first entry whose whole tag word equals tag, its length in
// *length (when given); null when no entry matches. Entries are only followed
// while they lie within the payload: a length that runs past it ends the walk.
const uint8_t* get_field(const uint8_t* payload, uint32_t payload_length, uint32_t tag, uint32_t* length);

// A new 80-byte response 0xA05 to the request: its version, sub-realm, request
// id, broker table id and table version, the error, flags 0x0008, no payload;
// with a message id other than 0, an entry of tag 2 holding it. Null when no
// signal can be had.
smf_Signal_t* make_smf_rsp(const smf_Signal_t* request, uint32_t err);
smf_Signal_t* make_smf_rsp(const smf_Signal_t* request, uint32_t err, uint32_t msgid);

// Appends the entry {tag, length, value padded with zeros to 4} and returns the
// signal holding it: the same one, or a larger copy when it had to move (the
// old one is then freed). Null for a null signal, or when no larger signal can
// be had; the caller then still owns its signal, unchanged.
smf_Signal_t* put_field(smf_Signal_t* sig, uint32_t tag, const void* value, uint32_t length);
