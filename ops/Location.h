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
// scheme ("ftps://" for implicit TLS, "sftp://"). The password is written only where the scheme
// itself encrypts the login: plain FTP (the site sends it in clear anyway), ftps:// and sftp://.
// A site with explicit TLS gets "ftp://user@host:port": a handler given ftp:// may connect in
// clear, so it must ask for the password. An SFTP login by key has no ":password" either.
// Readable: nothing is escaped.
std::string UrlPrefix(const CFTPSite& site);

// Whether an entry is a directory: its percent-encoded URL then ends with "/", so that other
// programs list it instead of fetching a file of that name.
enum class UrlTarget { File, Directory };

// The URL a program can use to reach `path` (a location's path part: "" or from the first "/"
// on) on `site`, from the stored bytes: every byte of the user, the password and each path
// segment outside ALPHA DIGIT "-._~" written as %XX (uppercase), the "/" separators kept, a
// host holding ':' (IPv6) in brackets, the port always written; "/" at the end of a directory's.
std::string ExactUrl(const CFTPSite& site, std::string_view path, UrlTarget target = UrlTarget::File);

// Text as the command line prints it (backslash as "\\", tab, line feed and carriage return as
// "\t", "\n", "\r", other controls as "\xNN") read back: "\xNN" below 0x80 is that byte,
// 0x80..0x9F the UTF-8 of U+0080..U+009F (the C1 controls printed by their number), above it
// that byte. False when a backslash starts none of these; `text` is then left as it was.
bool ReadPrintedText(std::string_view printed, std::string& text);

// A location's path as a person typed or pasted it, found in the stored tree of `site`.
struct StoredLocationPath {
    std::string path;                   // the stored names, from "/" on ("" when none was given)
    std::string shown;                  // the same as a person reads it (UTF-8): stored names as shown
    UrlTarget target = UrlTarget::File; // a directory: the root, a stored directory, or a path ending in "/"
};
// Each "/"-separated name of `typed` is taken as printed (ReadPrintedText) and, failing that or
// when no stored name matches its reading, as given; either reading matches a stored name by
// its bytes or by the name as shown. So a name printed with "\\" is found, and so is one typed
// with its one backslash, unless a stored name is what the printed reading gives. What the tree
// does not hold stays as read. Loads the site's tree when needed; takes its tree lock.
StoredLocationPath FindStoredPath(CFTPSite& site, std::string_view typed);
