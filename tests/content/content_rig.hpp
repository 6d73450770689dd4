// A real Content holder for tests: the endpoint rig's client, selector and manual clock, and a
// configuration whose content base is the given one (a fake service's folder, usually), so that
// reads go there without asking for the endpoint list.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "config/config.hpp"
#include "content/content_sources.hpp"
#include "endpoint_rig.hpp"
#include "support/async/rw_lock.hpp"

namespace vexo::testkit {

class ContentRig : public EndpointRig {
 public:
  ContentRig(std::string service_base, std::string content_base) : EndpointRig(std::move(service_base)) {
    config::Config config;
    config.content_base = std::move(content_base);
    content = std::make_shared<content::Content>(content::Content{
        client, std::make_shared<async::RwLock<config::Config>>(std::move(config)), endpoints});
  }

  std::shared_ptr<content::Content> content;
};

}  // namespace vexo::testkit
