// The compiled part of Boost.Asio (its TLS layer included) and of Boost.Beast: the event loop,
// the reactor, socket and TLS engine functions, error categories, the HTTP parser's and the
// WebSocket handshake's plain functions. Built once here instead of inline in every file that
// uses them; everything that includes Asio or Beast links tsl_asio, which also sets the macros
// that make those headers only declare these functions.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
