// Heavy, stable headers compiled once per test program.
#pragma once

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <boost/asio.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>
