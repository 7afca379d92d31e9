#include "feeder/session/session.h"
#include "shared/pc_name.h"

namespace olvo::feeder {

namespace v1 = olvo::v1;

v1::Hello make_hello() {
  v1::Hello hello;
  hello.min_version = 1;
  hello.max_version = 1;
  hello.role = v1::Role::pc;
  hello.name = olvo::this_pc_name();
  hello.app = "0.1";
  hello.codecs = {v1::kCodecH264};
  return hello;
}

}  // namespace olvo::feeder
