#pragma once
// Locations ("ftp://KEY/a/b/x.txt") of catalogue entries, and the URLs built from them.

#include <string>
#include <string_view>

class CFTPDir;
class CFTPFile;
class CFTPSite;

// "ftp://", the owning site's key, "/", the path below the root ("" for the root itself).
std::string GetLocation(const CFTPDir* dir);
std::string GetLocation(const CFTPFile* file);

// The path of an entry below its site's root, without leading "/" ("" for the root).
std::string GetRelativePath(const CFTPDir* dir);

// Splits a location into the site key and the path (from the first "/" on, or empty).
// A leading "ftp://" is removed first.
void SplitLocation(std::string_view location, std::string& key, std::string& path);

// "ftp://user:password@host:port" or, for an anonymous site, "ftp://host:port".
std::string UrlPrefix(const CFTPSite& site);
