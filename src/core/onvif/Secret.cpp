#include "core/onvif/Secret.h"

namespace onvif {

void WipeBytes(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace onvif
