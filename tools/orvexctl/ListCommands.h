// SPDX-License-Identifier: LGPL-2.1-or-later
// The listing subcommands: "devices" and "filters".
#pragma once

#include <platform/guid.h>

#include <ostream>

namespace orvexctl {

// Prints friendly name, display name and CLSID of each capture device, in the platform's
// order. Returns the process exit code.
int listDevices(std::ostream& out);

// Prints the entries of one category. Returns the process exit code.
int listFilters(std::ostream& out, const GUID& category);

// Prints the entries of every main category.
int listMainCategories(std::ostream& out);

}  // namespace orvexctl
