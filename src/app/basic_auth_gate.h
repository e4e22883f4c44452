// The HTTP server's authentication gate over the basic-authentication users
// of the web configuration: every route asks for a password when users are
// configured. Safe to share between threads, as the server does.
#pragma once

#include <memory>

#include "http/server.h"
#include "web/config.h"

namespace korvane::app {

// A gate that admits the configured users and answers everyone else 401 with
// "WWW-Authenticate: Basic". The users are copied: config need not outlive it.
std::shared_ptr<http::Gate> NewBasicAuthGate(const web::WebConfig& config);

}  // namespace korvane::app
