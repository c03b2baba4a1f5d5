// The module library under test in blackbox_tests: loaded by its main from the first argument.
#pragma once

#include "se_sdk/se_abi.h"

namespace blackbox {

ModuleEntry Entry();

}  // namespace blackbox
