// What the schema documents say about their tables beyond the generated
// classes: the names, kinds, enumerations and messages that a management
// application (the console) needs to speak of rows in words. Generated from
// the same documents as the table classes.
#pragma once

#include <cstdint>

#include "embmgt/em_props.h"

// How a field's value travels and is written as text.
enum class em_FieldKind : uint8_t {
  Bool,        // 1 byte; true/false
  Int,         // 4 bytes, signed decimal
  UInt,        // 4 bytes, unsigned decimal
  Hex,         // 4 bytes, shown as 0x...
  Enum,        // 4 bytes, shown by its token
  U64,         // 8 bytes
  Double,      // 8 bytes IEEE 754
  Text,        // characters and a NUL
  Bytes,       // raw bytes, shown as hex pairs
  Words,       // 32-bit words back to back, shown comma-separated
  Mac,         // 6 bytes, aa:bb:cc:dd:ee:ff
  NamedIndex,  // u32 index, then a name and a NUL
  Time,        // nine u32 fields of a tm; YYYY-MM-DDTHH:MM:SS
  UdpAddress,  // u32 address and u32 port; a.b.c.d:port
  ConnIfIndex, // u32 interface index and u32 connection; n:m
  // List values: a u32 count, then one item per element; comma-separated.
  IntList,
  UIntList,
  EnumList,
  TextList,
  NamedIndexList,
};

enum : uint8_t { em_UseKey = 0, em_UseRead = 1, em_UseWrite = 2 };

struct em_EnumValue {
  const char* token;
  int32_t value;
  const char* description;
};

struct em_EnumMeta {
  const char* name;
  const char* description;
  const char* displayName;
  uint32_t count;
  const em_EnumValue* values;
};

struct em_FieldMeta {
  const char* name;
  uint32_t tag;
  const char* schemaType;
  const char* memberType;
  em_FieldKind kind;
  const em_EnumMeta* enumeration;  // for Enum
  uint8_t use;
  const char* description;
  const char* range;  // the schema's "low..high", or null
  bool secret = false;  // a credential: every operator read shows it masked
};

struct em_MessageMeta {
  const char* name;
  const char* text;
};

struct em_TableMeta {
  const char* name;
  const char* description;
  const em_TableProps_t* props;
  uint32_t fieldCount;
  const em_FieldMeta* fields;
  uint32_t messageCount;
  const em_MessageMeta* messages;  // message n is messages[n - 1]
};

struct em_DocumentMeta {
  const char* file;         // e.g. "sample.vext"
  const char* application;  // the application name of the document
  const char* description;
  bool served;              // false for a definition that no module carries
  uint32_t enumCount;
  const em_EnumMeta* enums;
  uint32_t tableCount;
  const em_TableMeta* tables;
  uint32_t size;      // the document text, as a module carries it
  const char* text;
};
