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

// "ftp://user:password@host:port" or, for an anonymous site, "ftp://host:port", with the site's
// scheme ("ftps://" for implicit TLS, "sftp://"; an SFTP login by key has no ":password").
// Readable: nothing is escaped.
std::string UrlPrefix(const CFTPSite& site);

// The URL a program can use to reach `path` (a location's path part: "" or from the first "/"
// on) on `site`, from the stored bytes: every byte of the user, the password and each path
// segment outside ALPHA DIGIT "-._~" written as %XX (uppercase), the "/" separators kept, a
// host holding ':' (IPv6) in brackets, the port always written.
std::string ExactUrl(const CFTPSite& site, std::string_view path);
