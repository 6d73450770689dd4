// One catalogue entry as the service lists it. It lives for one refresh and in the library's
// last catalogue; everything the page needs of it is copied into the title's view.
#pragma once

#include "support/json/record.hpp"

#include <string>
#include <vector>

namespace vexo::library {

struct Title {
  std::string id;
  std::string name;
  std::string publisher;
  std::string blurb;
  std::vector<std::string> channels;  // the service's order; the first is the fallback channel
  std::string icon;                   // an absolute URL or a content path; blank: none
  std::string cover;
  std::string background;

  bool operator==(const Title&) const = default;
};

constexpr auto json_record(std::type_identity<Title>) {
  using namespace vexo::json;
  return record("Title", field("id", &Title::id), field("name", &Title::name),
                field("publisher", &Title::publisher), field("blurb", &Title::blurb),
                field("channels", &Title::channels), field("icon", &Title::icon),
                field("cover", &Title::cover), field("background", &Title::background));
}

}  // namespace vexo::library
