#include "gui/res/Resources.h"

#include <QtGlobal>
#include <mutex>

void InitTelvioResources() {
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(telvio); });
}
