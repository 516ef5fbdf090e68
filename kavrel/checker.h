// The checker and the report types under one name, for callers that only need
// to run an inspection.
#pragma once

#include "kavrel/base/version.h"
#include "kavrel/selinux_status/checker.h"
#include "kavrel/report/records.h"
