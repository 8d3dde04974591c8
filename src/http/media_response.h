// The HTTP side of the media answers: a media request read from the HTTP
// request, and the media handler's answer sent as the HTTP answer (byte
// ranges, 206 and 416, 304, validator headers, downloads). Used by the
// server on its request threads; no state of its own.
#pragma once

#include "app/media_answer.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quillet {

/// The media request of `req`. Its `held` reads `req`, so it lives no
/// longer than `req`.
MediaRequest MediaRequestOf(const httplib::Request& req);

/// Sends `answer` to `req` in `res`; NotMedia leaves `res` as it is.
void SendMedia(MediaAnswer answer, const httplib::Request& req, httplib::Response& res);

}  // namespace quillet
