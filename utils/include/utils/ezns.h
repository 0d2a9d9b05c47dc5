// Name-service client: publishes a process's service names with the name
// server "ose_ns" and subscribes to paths there, follows the server through
// its deaths and restarts, and sends again what a new server has not seen.
// The server's answers reach the client through the process's dispatcher.
//
// Every name and path gets the process's namespace suffix ("-" and the local
// system name) appended, so that names are unique per card.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ose/ose.h"
#include "utils/sysalloc.h"

using EznsCallback = void (*)(const char* path, const char* service, uint32_t user);

// Record states, the same for registrations and subscriptions.
enum : uint32_t {
  EZNS_WANTED = 0,          // not sent: there is no server
  EZNS_SENT = 1,            // add or subscribe sent, no reply yet
  EZNS_CONFIRMED = 2,
  EZNS_REMOVE_WANTED = 3,   // not sent: no server, or no subscription id yet
  EZNS_REMOVE_SENT = 4,     // remove or cancel sent, no reply yet
};

// Results of the ezns_ calls.
enum : uint32_t {
  EZNS_OK = 0,
  EZNS_BAD_HANDLE = 1,
  EZNS_BAD_ARGUMENT = 2,  // null argument, or no dispatcher
  EZNS_NO_MEMORY = 3,
  EZNS_DISPATCH_REFUSED = 4,
  EZNS_DISPATCH_REMOVE_FAILED = 5,
  EZNS_BAD_STATE = 6,
};

struct EZNSRegInfo {
  uint32_t state;
};

struct EZNSSubInfo {
  uint32_t state;
  EznsCallback added;
  EznsCallback removed;
  uint32_t user;
  uint32_t id;  // given by the server; 0 while none
};

template <typename Info>
using EznsRecords = std::map<sys::string, Info, sys::TextLess, sys::StdAllocator<std::pair<const sys::string, Info>>>;

// The client behind a handle; valid while both magic words hold 0xFEEDFACE.
// It lives on its process's memory client.
struct EZNS {
  uint32_t magic1;
  EznsRecords<EZNSRegInfo> registrations;   // by name with suffix
  EznsRecords<EZNSSubInfo> subscriptions;   // by path with suffix
  ose::PROCESS server = 0;
  ose::OSATTREF server_attach = 0;
  uint32_t dispatcher = 0;
  uint32_t registration = 0;  // of the client's handlers in the dispatcher
  uint32_t magic2;
  sys::string suffix;
};

// The client's signals, for a process that receives them itself before it
// dispatches them.
extern const ose::SIGSELECT eznsSigSel[];

extern "C" {

uint32_t ezns_Init(uint32_t* handle, uint32_t dispatcher);
// Withdraws nothing from the server.
uint32_t ezns_Cleanup(uint32_t handle);
// The calling process takes the client over from the dead process that used
// it before (a re-created management process): that one's attach to the name
// server, and what the server held for it, died with it, so the client finds
// the server again and sends every registration and subscription again.
uint32_t ezns_TakeOver(uint32_t handle);
// The client of a live handle, null for any other (for inspection).
EZNS* ezns_Client(uint32_t handle);
uint32_t ezns_RegisterName(uint32_t handle, const char* name);
uint32_t ezns_DeregisterName(uint32_t handle, const char* name);
// A second subscription to a path keeps the callbacks of the first.
uint32_t ezns_SubscribeName(uint32_t handle, const char* path, EznsCallback added, EznsCallback removed,
                            uint32_t user);
uint32_t ezns_UnsubscribeName(uint32_t handle, const char* path);

}  // extern "C"

// The calling process's suffix, made once and kept in its NS_SUFFIX (in a
// buffer that the process owns, so it goes with the process); the fixed text
// "<no-system-name>" while it cannot be made.
const char* zorl_get_namespace_suffix();
// Writes name and suffix into out and returns the length; -1, writing
// nothing, when they and the terminator do not fit into size.
int zorl_add_namespace(char* out, uint32_t size, const char* name);
// Cuts the suffix off a name that ends with it and is longer than it.
char* zorl_strip_namespace(char* name);
