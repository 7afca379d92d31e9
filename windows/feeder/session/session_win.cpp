#include "feeder/session/session.h"
#include "shared/pc_name.h"

namespace olvo::feeder {

namespace v1 = olvo::v1;

v1::Hello make_hello() {
  return v1::pc_hello(olvo::this_pc_name());
}

}  // namespace olvo::feeder
