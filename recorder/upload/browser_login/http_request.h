#pragma once
// Reading the head of the one HTTP request the sign-in listener serves, and
// the query of the redirect URL it carries.

#include <string>
#include <utility>
#include <vector>

struct HttpRequestHead {
    std::string method;
    std::string path;
    std::string host; // white space removed; empty when missing
};

// True once the head's blank line has arrived.
bool HttpRequestHeadComplete(const std::string& bytes);
// A request line of method, target and "HTTP/1.x"; headers split at the first
// ":" with white space removed (a repeated header keeps its first value).
bool ReadHttpRequestHead(const std::string& text, HttpRequestHead& head);
// "http://" + the Host header + the request path.
std::string ParseHttpRequest(const std::string& text);

// "%hh" decoded to its byte; any other "%" and "+" stay as they are.
std::string PercentDecode(const std::string& text);
// The query of a URL without its "?" and fragment, split at "&" and the
// first "=" of each part, keys and values percent-decoded; parts without a
// key are left out.
std::vector<std::pair<std::string, std::string>> SplitUrlQuery(const std::string& url);
