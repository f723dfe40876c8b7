#pragma once
// nlohmann::json's member functions, and those of the parser, the serializer and the iterators
// behind it, are compiled once for the test programs, in json_instance.cpp, instead of again in
// every test translation unit that uses them (the shared precompiled header carries these
// declarations into each). The lexer and parser come for the two inputs the tests parse: a string
// and a character range. The non-const iterator is left out: its class cannot be instantiated
// whole (it converts only one way from the const one).
#include <nlohmann/json.hpp>

#include <string>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::iter_impl<const nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
extern template class nlohmann::detail::lexer<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
