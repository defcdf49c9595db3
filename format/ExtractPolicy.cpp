// Extraction policy: file stamps by name, the newer-than rule (also for
// links and nodes at a target), where a damaged copy goes, and the
// confinement of output paths to their destination. The stored names
// handled here are untrusted archive data; nothing in them may lead a
// write outside the destination.
#include "format/ExtractPolicy.h"

#include <cstring>
#include <string_view>

#include "dos/HostFiles.h"
#include "dos/PathNames.h"

namespace {

using dos::is_separator;

bool has_drive_prefix(const char* name) {
    // The test for a letter comes first, so name[1] is read only when name[0] is not the
    // terminator; an empty name gives false without a read past its end.
    const unsigned char c = static_cast<unsigned char>(name[0]);
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

// Drops every leading drive prefix and separator, so that the rest is
// relative to whatever destination it is appended to.
const char* strip_root(const char* name) {
    // Both tests repeat until neither matches, because removing one root can expose another:
    // "C:\D:\X" loses "C:", "\", "D:" and "\" in turn and comes out as "X". A name made only of
    // such parts comes out empty.
    for (;;) {
        if (has_drive_prefix(name)) name += 2;
        else if (is_separator(*name)) ++name;
        else return name;
    }
}

bool is_dot_dot(const char* begin, const char* end) {
    // The length is compared too, so "..." and "..A" are ordinary names.
    return end - begin == 2 && begin[0] == '.' && begin[1] == '.';
}

bool is_dot_or_empty(const char* begin, const char* end) {
    return begin == end || (end - begin == 1 && begin[0] == '.');
}

// Looks at every component of a relative path: a ".." leaves the
// destination; a path made only of "." and empty parts names nothing.
TargetVerdict judge_relative_path(const char* rel) {
    bool names_something = false;
    const char* begin = rel;
    for (;;) {
        const char* end = begin;
        while (*end && !is_separator(*end)) ++end;
        // Refused wherever it stands, without working out where the path ends up: "A/../B" is
        // refused although it would stay inside.
        if (is_dot_dot(begin, end)) return TargetVerdict::leaves_destination;
        if (!is_dot_or_empty(begin, end)) names_something = true;
        // Tested before the step, since end + 1 would lie past the terminator. After a trailing
        // separator one last empty part is judged, so "DIR/" still names something while "./" does
        // not.
        if (!*end) break;
        begin = end + 1;
    }
    return names_something ? TargetVerdict::ok : TargetVerdict::no_name;
}

const char* final_component(const char* name) {
    // The last component can itself begin with a drive prefix, as in "DIR/C:X", so the root is
    // stripped after the cut.
    return strip_root(name + dos::base_name_start(name));
}

}  // namespace

bool get_file_info(const char* path, std::uint8_t& attributes, dos::DosDateTime& when) {
    if (dos::get_attributes(path, attributes) && dos::get_file_time(path, when)) return true;
    // The attributes may already have been filled in when reading the time fails, so both results
    // are cleared together.
    attributes = 0;
    when = dos::DosDateTime{};
    return false;
}

bool set_file_info(const char* path, std::uint8_t attributes, std::uint16_t time,
                   std::uint16_t date) {
    if (!dos::set_attributes(path, attributes)) return false;
    dos::DosDateTime when;
    when.time = time;
    when.date = date;
    // A failure here leaves the new attributes in place.
    return dos::set_file_time(path, when);
}

bool entry_is_newer(dos::DosDateTime entry, dos::DosDateTime file) {
    return dos::is_later(entry, file);
}

TargetVerdict build_target(TargetForm form, const std::string& dest_dir,
                           const char* stored_name, char separator, std::string& target) {
    const char* rel = form == TargetForm::with_path ? strip_root(stored_name)
                                                    : final_component(stored_name);
    // The verdict is passed on the very string appended below, after stripping, so no part of
    // target comes from an unjudged name.
    const TargetVerdict verdict = judge_relative_path(rel);
    if (verdict != TargetVerdict::ok) return verdict;
    target = dest_dir;
    // An empty dest_dir gets no separator, which would make the path start at the root. After "C:"
    // one would turn the drive's current directory into its root.
    if (!target.empty() && !is_separator(target.back()) && target.back() != ':')
        target += separator;
    // With dest_dir "OUT" and separator '/', the stored name "C:\A/B" becomes "OUT/A/B".
    for (const char* p = rel; *p; ++p) target += is_separator(*p) ? separator : *p;
    return TargetVerdict::ok;
}

TargetVerdict build_host_target(TargetForm form, const std::string& host_path, std::string& rel) {
    std::size_t from = host_path.find_first_not_of('/');
    if (from == std::string::npos) return TargetVerdict::no_name;
    if (form == TargetForm::final_component) {
        const std::size_t last = host_path.find_last_of('/');
        // For "a/b/" this is 4, the string's size, so the walk below sees one empty part and the
        // verdict is no_name.
        from = last == std::string::npos ? 0 : last + 1;
    }
    bool names_something = false;
    // The bound includes size() so that an empty last part is visited too; at then becomes size()
    // + 1, which ends the loop. Backslashes and drive prefixes are plain characters of a part
    // here.
    for (std::size_t at = from; at <= host_path.size();) {
        std::size_t end = host_path.find('/', at);
        if (end == std::string::npos) end = host_path.size();
        const std::string_view part(host_path.data() + at, end - at);
        if (part == "..") return TargetVerdict::leaves_destination;
        if (!part.empty() && part != ".") names_something = true;
        at = end + 1;
    }
    if (!names_something) return TargetVerdict::no_name;
    rel = host_path.substr(from);
    return TargetVerdict::ok;
}

std::uint16_t mode_to_restore(std::uint16_t stored, bool root, std::uint16_t creation_mask) {
    constexpr std::uint16_t SET_ID_BITS = 06000;
    const std::uint16_t mode = stored & HOST_MODE_BITS;
    // Without root, a stored 04775 under mask 022 gives 0755. The sticky bit is not among
    // SET_ID_BITS and stays unless the mask clears it.
    return root ? mode : static_cast<std::uint16_t>(mode & ~SET_ID_BITS & ~creation_mask);
}

dos::HostStamp stamp_to_restore(const HostAttributes& host) {
    dos::HostStamp stamp;
    stamp.has_mode = host.has_mode;
    if (host.has_mode) stamp.mode = mode_to_restore(host.mode, dos::running_as_root(), dos::creation_mask());
    // The flag has to travel with the values: a block without a time leaves them at zero, which
    // would otherwise read as the start of 1970.
    stamp.has_time = host.has_time;
    stamp.seconds = host.seconds;
    stamp.nanoseconds = host.nanoseconds;
    return stamp;
}

const char* refusal_reason(TargetVerdict verdict) {
    switch (verdict) {
    case TargetVerdict::no_name: return "no file name";
    case TargetVerdict::is_the_archive: return "it is the archive being read";
    case TargetVerdict::leaves_destination:
    case TargetVerdict::ok: break;
    }
    return "path leaves the destination";
}

NewerRule apply_newer_rule(const dos::TargetInfo& there, dos::DosDateTime entry) {
    if (there.kind == dos::TargetKind::none || there.kind == dos::TargetKind::directory) return NewerRule::write;
    if (entry_is_newer(entry, there.when)) return NewerRule::write;
    // With equal stamps a regular file is skipped and a link is refused.
    return there.kind == dos::TargetKind::regular ? NewerRule::skip : NewerRule::refuse;
}

// A directory gives false as well, like an empty place.
bool damaged_copy_goes_beside(const dos::TargetInfo& there) { return there.kind == dos::TargetKind::regular; }
