#include "support/Replies.h"

namespace testsupport {

// The fields where devices put them (see tests/unit/test_reply_decoder.cpp).
discovery::SearchReply MakeReply(const Reply& r) {
  ReplyBuilder b;
  b.Put(13, r.type)
      .Bytes(23, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, r.macLast})
      .Put(30, "255.255.255.0")
      .Put(60, r.ip)
      .Put(90, "Cam")
      .Port(156, 80)
      .Port(160, 554)
      .Bytes(164, {4})
      .Bytes(166, {r.subtype})
      .Put(175, r.model);
  return b.bytes;
}

}  // namespace testsupport
