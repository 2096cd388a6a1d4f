#include "support/Replies.h"

namespace testsupport {

discovery::SearchReply MakeReply(const Reply& r) {
  namespace field = discovery::reply;
  ReplyBuilder b;
  b.Put(field::DEVICE_TYPE, r.type)
      .Bytes(field::MAC, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, r.macLast})
      .Put(field::SUBNET_MASK, "255.255.255.0")
      .Put(field::IP_ADDRESS, r.ip)
      .Put(field::DEVICE_NAME, "Cam")
      .Port(field::HTTP_PORT, 80)
      .Port(field::RTSP_PORT, 554)
      .Bytes(field::CHANNELS, {4})
      .Bytes(field::SUBTYPE, {r.subtype})
      .Put(field::MODEL, r.model);
  return b.bytes;
}

}  // namespace testsupport
