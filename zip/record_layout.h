// The zip records' layout as the writer writes them and the reader finds
// them: sizes, signatures, versions, flags and methods. The format's facts,
// shared by both sides, so that neither keeps a copy the other could
// contradict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovik {

inline constexpr uint32_t kLocalHeaderFixedSize = 30;
inline constexpr uint32_t kCentralHeaderFixedSize = 46;
inline constexpr uint32_t kDataDescriptorSize = 16;
inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kLocalExtraSize = 17;
inline constexpr uint32_t kCentralExtraSize = 9;
inline constexpr uint16_t kVersionMadeBy = 0x0B17;

// The records' signatures, as the writer writes them and the readers in this
// project look for them.
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
// The end record's signature as it stands in the file.
inline constexpr std::string_view kEndRecordSignatureBytes{"PK\x05\x06", 4};
// The longest archive comment: its length is a 16-bit field.
inline constexpr std::size_t kMaxCommentLength = 0xFFFF;
// The longest entry name, on every system: its length is a 16-bit field too.
inline constexpr std::size_t kMaxEntryNameLength = 0xFFFF;
inline constexpr uint16_t kVersionNeeded = 20;

// The zip64 extensions, written only where a value does not fit its classic
// field: a size or offset of 0xFFFFFFFF or more, 0xFFFF entries or more
// (and the end record's, where the directory ends like its locator).
inline constexpr uint16_t kVersionNeededZip64 = 45;
inline constexpr uint64_t kMarker32 = 0xFFFFFFFF;
inline constexpr uint32_t kMarker16 = 0xFFFF;
inline constexpr uint32_t kLocalZip64ExtraSize = 20;  // tag, length, both sizes
// A Unix mode as the high half of an entry's external attributes holds it:
// its file type, and the owner's permission bits.
inline constexpr uint32_t kUnixTypeMask = 0xF000;
inline constexpr uint32_t kUnixTypeFile = 0x8000;
inline constexpr uint32_t kUnixTypeFolder = 0x4000;
inline constexpr uint32_t kUnixTypeLink = 0xA000;
inline constexpr uint32_t kUnixOwnerRead = 0400;
inline constexpr uint32_t kUnixOwnerWrite = 0200;
inline constexpr uint32_t kUnixOwnerExecute = 0100;
inline constexpr unsigned kUnixModeShift = 16;
inline constexpr uint32_t kZip64DataDescriptorSize = 24;
inline constexpr uint32_t kZip64EndRecordSize = 56;
inline constexpr uint32_t kZip64LocatorSize = 20;
inline constexpr uint16_t kZip64ExtraTag = 0x0001;

// The extended timestamp's extra field.
inline constexpr uint16_t kTimestampTag = 0x5455;
// A file this large at opening gets the zip64 sizes in its local header: the
// header is written before the data, and its size cannot change afterwards.
// The margin below 4 GiB covers what deflate adds to incompressible data.
inline constexpr uint64_t kZip64ReserveSize = kMarker32 - (64u << 20);

inline constexpr uint16_t kFlagEncrypted = 0x0001;
// The deflate options, for readers: levels 8 and 9, and levels 1 and 2.
inline constexpr uint16_t kFlagMaximumCompression = 0x0002;
inline constexpr uint16_t kFlagFastCompression = 0x0004;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// AES-encrypted entries name this method in their headers; the real one is in
// the AES extra field, which both headers carry.
inline constexpr uint16_t kMethodAes = 99;
inline constexpr uint16_t kVersionNeededAes = 51;
inline constexpr uint32_t kAesExtraSize = 11;
inline constexpr uint16_t kAesTag = 0x9901;
// The AE-2 form, which leaves the CRC out: the authentication code checks the
// entry instead.
inline constexpr uint16_t kAesForm = 2;
inline constexpr uint8_t kAesStrength256 = 3;

}  // namespace tovik
