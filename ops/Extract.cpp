// Extraction (x, e), printing (p) and testing (t) of the current entry, and
// restoring stored directories for x. Data moves in chunks of at most
// 32768 bytes through the unpacker's window, from the decoder or straight from
// the archive for stored entries.
//
// The entry header and data come from the archive and are untrusted: the
// output path is built by the extraction policy (never outside the
// destination), a stored entry is read no further than its own data, and
// the archive is always left right after the entry's data so that the
// walk stays in step. An output file that is not finished (break, fatal
// error) is removed: no partial file is ever left behind.
#include "ops/Extract.h"
#include "ops/RunObserver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ops/Commands.h"
#include "ops/RunSettings.h"
#include "dos/DirectoryIndex.h"
#include "dos/OutputTree.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/ExtractPolicy.h"
#include "ops/HeldEntry.h"
#include "ops/HostEntries.h"
#include "ops/Selection.h"
#include "unpack/EntryReader.h"

namespace {

void pass_over_entry(const RunJob& job, RunThread& thread) {
    skip_entry_data(entry_input(thread), thread.header, job.record_options);
}

// A target's name on the console: a DOS path in code page 437, or, exact,
// the exact host path of an entry with host attributes (UTF-8).
void show_name(const char* name, bool exact) {
    if (exact) console_write_host(name);
    else console_write(name);
}

// A target's name in a message on standard error, which takes code page
// 437: an exact host path in that form ('?' for what it lacks).
std::string message_form(const std::string& target, bool exact) {
    return exact ? dos::argument_to_cp437(target.c_str()) : target;
}

void report_line(const char* lead, const char* name, bool exact = false) {
    console_write(lead);
    show_name(name, exact);
    console_new_line();
}

// Tells what a reader that found no usable data does: reports the
// entry (an unknown method, or a stored entry whose sizes disagree, which
// counts as damaged). False when the data was read.
bool report_unread_entry(const FileHeader& h, EntryOutcome outcome) {
    if (outcome == EntryOutcome::unknown_method) {
        report_unknown_method(compression_method(h));
        error_count += 1;
        return true;
    }
    if (outcome != EntryOutcome::sizes_disagree) return false;
    if (!break_pending()) {
        report_line("CRC-error in ", h.stored_name);
        error_count += 1;
    }
    return true;
}

// The overwrite mode's word on what stands at the target; false when the
// entry has been reported (skipped or refused) and passed over. mode: the
// overwrite mode as the main thread found it when it took the entry (2,
// the prompt, only ever on the main thread), set to 1 when the prompt is
// answered "all".
bool may_write_target(const RunJob& job, RunThread& thread, std::uint8_t& mode, const dos::TargetInfo& there,
                      const std::string& target) {
    const FileHeader& h = thread.header;
    NewerRule rule = NewerRule::write;
    if (there.kind != dos::TargetKind::none && mode == 0) {
        rule = apply_newer_rule(there, dos::DosDateTime{h.dos_time, h.dos_date});
    } else if (there.kind != dos::TargetKind::none && mode == 2) {
        if (!ask_yes_no_all("Overwrite ", h.stored_name, mode)) rule = NewerRule::skip;
    }
    if (rule == NewerRule::write) return true;
    pass_over_entry(job, thread);
    if (rule == NewerRule::skip) {
        report_line("\rSkipped ", h.stored_name);
    } else {
        report_unwritable_target(target.c_str(), "not a regular file, and not older than the entry");
        error_count += 1;
    }
    return false;
}

// A target that cannot be written: reported with the reason and counted;
// the walk goes on with the next entry.
void report_failed_target(const std::string& target, dos::OutputFailure failure, const dos::OutputTree& tree) {
    report_unwritable_target(target.c_str(), dos::output_failure_text(failure, tree).c_str());
    error_count += 1;
}

// The case index of the run's output tree: the main thread looks names up
// in it while the workers note the names they make.
class SharedIndex final : public dos::CaseIndex {
public:
    std::string find(int dir_fd, dos::DirectoryKey key, const std::string& dos_name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_.find(dir_fd, key, dos_name);
    }
    void note(dos::DirectoryKey key, const std::string& host_name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        index_.note(key, host_name);
    }

private:
    std::mutex mutex_;
    dos::DirectoryIndex index_;
};

dos::OutputTree& output_tree(ArchiveRun& run) {
    if (!run.output) {
        run.output = std::make_unique<dos::OutputTree>(run.dest_dir(*run.settings), std::make_unique<SharedIndex>());
        run.output->protect(run.archive_name.c_str());
    }
    return *run.output;
}

// The tree of the target (exact: of exact host names). A tree leaves the
// directories it decides on to be made by the first worker that needs
// them, but once a run writes through both, each must find the other's
// directories as it makes them: from then on both make them at once.
dos::OutputTree& tree_of_target(ArchiveRun& run, bool exact) {
    dos::OutputTree& tree = exact ? host_output_tree(run) : output_tree(run);
    if (run.output && run.host.output) {
        run.output->stop_planning();
        run.host.output->stop_planning();
    }
    return tree;
}

// The progress lines of extraction and testing, and the widths blanked
// after them, besides the name: at least the text of the line.
constexpr const char EXTRACT_PROGRESS_START[] = "   % left to ";
constexpr const char EXTRACT_PROGRESS_END[] = " of ";
constexpr std::size_t EXTRACT_LINE_WIDTH = 27;
static_assert(EXTRACT_LINE_WIDTH >= sizeof EXTRACT_PROGRESS_START - 1 + sizeof "unvakmure" - 1 +
                                        sizeof EXTRACT_PROGRESS_END - 1);
constexpr const char TEST_PROGRESS[] = "   % left to test of ";
constexpr std::size_t TEST_LINE_WIDTH = 22;
static_assert(TEST_LINE_WIDTH >= sizeof TEST_PROGRESS - 1);

void show_progress_line(const std::string& target, bool exact, int method, std::uint32_t total) {
    console_write(EXTRACT_PROGRESS_START);
    console_write(method != 0 ? "unvakmure" : "restore");
    console_write(EXTRACT_PROGRESS_END);
    show_name(target.c_str(), exact);
    show_progress(total, total);
}

// The entry's bytes into the temporary output file, with the progress
// figure.
class FileSink final : public EntrySink {
public:
    FileSink(dos::OutputTree& out, std::uint32_t total) : out_(out), total_(total) {}
    bool take(const std::uint8_t* bytes, std::size_t n, std::uint32_t remaining) override {
        if (out_.write(bytes, n) != n) return false;
        show_progress(remaining, total_);
        return true;
    }

private:
    dos::OutputTree& out_;
    std::uint32_t total_;
};

// The entry's bytes on standard output, exactly as stored (a file
// printed into a file or a pipe arrives unchanged).
class StdoutSink final : public EntrySink {
public:
    bool take(const std::uint8_t* bytes, std::size_t n, std::uint32_t) override {
        dos::write_stdout(bytes, n);
        return true;
    }
};

// Only the progress figure: t reads the entry for its CRC alone.
class ProgressSink final : public EntrySink {
public:
    explicit ProgressSink(std::uint32_t total) : total_(total) {}
    bool take(const std::uint8_t*, std::size_t, std::uint32_t remaining) override {
        show_progress(remaining, total_);
        return true;
    }

private:
    std::uint32_t total_;
};

// With -r a damaged entry is one among others: a stream that cannot be
// decoded, or data that ends early, is taken as a wrong CRC (what was
// decoded of it kept by the rule for those), the entry counted as damaged
// and the archive put after its packed data, where the next record begins.
EntryOutcome recovered_outcome(const RunJob& job, RunThread& thread, EntryOutcome outcome, std::uint64_t data_end) {
    if (outcome == EntryOutcome::damaged || outcome == EntryOutcome::read_failed) {
        outcome = EntryOutcome::crc_mismatch;
        if (!entry_input(thread).seek(data_end)) return EntryOutcome::read_failed;
    }
    if (outcome == EntryOutcome::crc_mismatch) job.damaged_entries->fetch_add(1);
    return outcome;
}

EntryOutcome read_current_entry(const RunJob& job, RunThread& thread, EntrySink& sink, bool stop_at_break) {
    ArchiveInput& data = entry_input(thread);
    const std::uint64_t data_end = data.tell() + thread.header.packed_size;
    EntryOutcome outcome = read_entry_data(thread.engines.unpacker(), data, entry_data_of(thread.header),
                                           sink, stop_at_break ? break_pending : nullptr);
    if (job.settings->recover) outcome = recovered_outcome(job, thread, outcome, data_end);
    if (job.settings->observer && outcome != EntryOutcome::sound && outcome != EntryOutcome::broken_off &&
        outcome != EntryOutcome::sink_failed)
        job.settings->observer->entry_damaged(thread.header, data_end);
    return require_entry_read(outcome, job.archive_name.c_str());
}

void report_crc_result(bool sound, bool quiet, const char* name, bool exact = false) {
    if (sound) {
        if (!quiet) report_line("CRC ok for ", name, exact);
        return;
    }
    report_line("CRC-error in ", name, exact);
    error_count += 1;
}

// The finished copy into place, under the target's name, or beside the
// file there when the copy is damaged, and the result line. With -r
// (recovering) a damaged copy always goes beside the target, so that a
// file under an entry's own name is always one that read sound.
void put_in_place(dos::OutputTree& tree, EntryOutcome outcome, const dos::TargetInfo& there,
                  const FileHeader& h, const std::string& target, bool exact, bool quiet, bool recovering) {
    const bool sound = outcome == EntryOutcome::sound;
    const dos::DosDateTime when{h.dos_time, h.dos_date};
    std::string suffix;
    const bool old_file = damaged_copy_goes_beside(there);
    const bool beside = !sound && (old_file || recovering);
    const dos::OutputFailure failure =
        beside ? tree.commit_beside(h.attributes, when, suffix) : tree.commit(h.attributes, when);
    console_clear_line(target.size() + EXTRACT_LINE_WIDTH);
    if (failure != dos::OutputFailure::none) {
        report_failed_target(message_form(target, exact), failure, tree);
        return;
    }
    report_crc_result(sound, quiet, target.c_str(), exact);
    if (!beside) return;
    console_write(old_file ? "Old file kept; damaged copy written to " : "Damaged copy written to ");
    show_name(target.c_str(), exact);
    report_line(suffix.c_str(), "");
}


// A link entry of x and e: its text read and checked now, the link
// noted in p for the main thread, which keeps it to make once every file
// is written (there: what stands at its name now).
void extract_link(const RunJob& job, RunThread& thread, PendingExtraction& p, const dos::TargetInfo& there) {
    LinkTextSink sink;
    const EntryOutcome outcome = read_current_entry(job, thread, sink, true);
    if (outcome == EntryOutcome::broken_off) return;
    const bool sound =
        outcome == EntryOutcome::sound && !sink.text.empty() && sink.text.find('\0') == std::string::npos;
    if (sound) {
        p.link = HostRun::PendingLink{p.rel, sink.text, message_form(p.target, true), stamp_to_restore(*p.host),
                                      {thread.header.dos_time, thread.header.dos_date}, there};
    }
    report_crc_result(sound, job.settings->terse, p.target.c_str(), true);
}

// x and e, once the name policy has accepted the target: what stands
// there looked at, the overwrite mode's word, then the entry written
// beside the target and put in place once complete, so that the file it
// replaces stays as it was whenever the entry cannot be written in full.
// thread: its archive at the entry's data; p.tree: the target's tree, split
// off with the target's directory open, or the run's own on the main
// thread; p.judged: the entry won against a
// link waiting at the target, which had been judged against what stands
// there, so the overwrite mode is not asked again.
void extract_into(const RunJob& job, RunThread& thread, PendingExtraction& p) {
    const FileHeader& h = thread.header;
    dos::OutputTree& tree = *p.tree;
    const std::string& target = p.target;
    const std::string& rel = p.rel;
    const HostAttributes* host = p.host ? &*p.host : nullptr;
    dos::TargetInfo there;
    const dos::OutputFailure failure = tree.look_after_reach(rel.c_str(), there);
    // Replacing the archive being read would lose it, whatever the
    // overwrite mode says.
    if (there.is_protected) {
        report_refused_target(h.stored_name, TargetVerdict::is_the_archive);
        error_count += 1;
        pass_over_entry(job, thread);
        return;
    }
    const bool exact = host != nullptr;
    if (failure != dos::OutputFailure::none) {
        report_failed_target(message_form(target, exact), failure, tree);
        pass_over_entry(job, thread);
        return;
    }
    if (!p.judged) {
        const std::uint8_t mode = p.overwrite_mode;
        const bool may = may_write_target(job, thread, p.overwrite_mode, there, message_form(target, exact));
        p.answered_all = mode == 2 && p.overwrite_mode == 1;
        if (!may) return;
    }
    if (host && host->kind == HostKind::symlink) {
        extract_link(job, thread, p, there);
        return;
    }
    const dos::OutputFailure not_begun = tree.begin(rel.c_str());
    if (not_begun != dos::OutputFailure::none) {
        report_failed_target(message_form(target, exact), not_begun, tree);
        pass_over_entry(job, thread);
        return;
    }
    show_progress_line(target, exact, compression_method(h), h.original_size);
    FileSink sink(tree, h.original_size);
    const EntryOutcome outcome = read_current_entry(job, thread, sink, true);
    if (outcome == EntryOutcome::sink_failed) {
        tree.discard();
        fatal_error(ERR_CANT_WRITE_FILE, message_form(target, exact).c_str());
    }
    if (outcome == EntryOutcome::broken_off) {
        tree.discard();
        return;
    }
    if (host) tree.use_host_stamp(stamp_to_restore(*host));
    else if (p.dos_stamp.has_time) tree.use_host_stamp(p.dos_stamp);
    put_in_place(tree, outcome, there, h, target, exact, job.settings->terse, job.settings->recover);
}

// How a target with host attributes is shown: the destination, then the
// exact path as it is made ('/' alone separates; a '\\' is part of a name).
std::string exact_target(const ArchiveRun& run, const std::string& rel) {
    const std::string dest = run.dest_dir(*run.settings);
    std::string target = dos::cp437_to_utf8(dest.c_str());
    if (!target.empty() && !dos::is_separator(dest.back()) && dest.back() != ':') target += '/';
    return target + rel;
}

// The target of x and e under the name policy, as shown (target) and
// relative to the destination (rel); false when the policy refuses it
// (reported and counted, the data passed over).
bool target_of_entry(ArchiveRun& run, const HostAttributes* host, std::string& target, std::string& rel) {
    const RunSettings& settings = *run.settings;
    const FileHeader& h = run.header;
    const TargetForm form = run.command->extracts_names_only ? TargetForm::final_component : TargetForm::with_path;
    TargetVerdict verdict;
    if (host) {
        verdict = build_host_target(form, host->path, rel);
        if (verdict == TargetVerdict::ok) target = exact_target(run, rel);
    } else {
        verdict = build_target(form, run.dest_dir(settings), h.stored_name, settings.path_separator, target);
        if (verdict == TargetVerdict::ok) build_target(form, "", h.stored_name, '/', rel);
    }
    if (verdict == TargetVerdict::ok) return true;
    report_refused_target(h.stored_name, verdict);
    error_count += 1;
    pass_over_entry(run, run);
    return false;
}

// What an entry makes of a link that an earlier entry left waiting at its
// target (host_rel: the target as the host names it, before any lookup).
enum class LinkClash { none, entry_wins, entry_loses };

// Two entries of one target: the later wins as it does between two files,
// under the overwrite mode, the waiting link standing for what the entry
// finds there (a link, with its entry's stamp). The entry that wins drops
// the link; one that loses is reported (skipped or refused, as the mode
// says) and passed over, and the link is made at the end.
LinkClash judge_against_waiting_link(ArchiveRun& run, const std::string& host_rel, const std::string& shown) {
    HostRun& waiting = run.host;
    const auto at = waiting.link_at.find(host_rel);
    if (at == waiting.link_at.end()) return LinkClash::none;
    HostRun::PendingLink& link = waiting.links[at->second];
    dos::TargetInfo there;
    there.kind = dos::TargetKind::special;
    there.when = link.when;
    const std::uint8_t asked = run.overwrite_mode(*run.settings);
    std::uint8_t mode = asked;
    const bool may = may_write_target(run, run, mode, there, shown);
    if (asked == 2) run.note_overwrite_answer(mode);
    if (!may) return LinkClash::entry_loses;
    link.text.clear();  // no longer made
    waiting.link_at.erase(at);
    return LinkClash::entry_wins;
}

// The host form of a target, for the links waiting: an exact target is
// one already, a DOS target is made under its names as given.
std::string host_form_of_target(const std::string& rel, bool exact) {
    return exact ? rel : dos::cp437_to_utf8(rel.c_str());
}

// p: the entry's bytes on standard output.
// clear: the width of the progress line to blank.
void print_to_stdout(const RunJob& job, RunThread& thread, std::size_t clear) {
    dos::flush_stdout();
    StdoutSink sink;
    const EntryOutcome outcome = read_current_entry(job, thread, sink, true);
    dos::flush_stdout();
    if (outcome == EntryOutcome::broken_off) return;
    console_clear_line(clear);
    report_crc_result(outcome == EntryOutcome::sound, true, thread.header.stored_name);
}

// The entry cannot be read (see report_unread_entry): passed over and
// reported. False when it can.
bool passed_over_unreadable(const RunJob& job, RunThread& thread) {
    const EntryOutcome problem = entry_data_problem(entry_data_of(thread.header));
    if (problem == EntryOutcome::sound) return false;
    pass_over_entry(job, thread);
    report_unread_entry(thread.header, problem);
    return true;
}

}  // namespace

bool prepare_extraction(ArchiveRun& run, PendingExtraction& p, bool for_worker,
                        const std::function<void(const std::string& rel)>& before_look) {
    report_foreign_host_block(run, run.header.stored_name);
    if (passed_over_unreadable(run, run)) return false;
    p.header = run.header;
    p.overwrite_mode = run.overwrite_mode(*run.settings);
    if (run.command->data_on_stdout) {
        p.to_stdout = true;
        p.clear_width = run.dest_dir(*run.settings).size() + EXTRACT_LINE_WIDTH;
        return true;
    }
    // A host block of a directory cannot describe a file entry: the entry
    // then keeps its DOS view.
    const std::optional<HostAttributes>& host = run.host.current;
    if (host && host->kind != HostKind::directory) p.host = *host;
    const bool exact = p.host.has_value();
    if (!target_of_entry(run, exact ? &*p.host : nullptr, p.target, p.rel)) return false;
    if (!exact) p.dos_stamp = dos::OutputTree::stamp_of_dos_time({run.header.dos_time, run.header.dos_date});
    before_look(p.rel);
    const LinkClash clash = run.host.link_at.empty()
                                ? LinkClash::none
                                : judge_against_waiting_link(run, host_form_of_target(p.rel, exact),
                                                             message_form(p.target, exact));
    if (clash == LinkClash::entry_loses) return false;
    p.judged = clash == LinkClash::entry_wins;
    dos::OutputTree& tree = tree_of_target(run, exact);
    const dos::OutputFailure failure = tree.reach(p.rel.c_str());
    if (failure != dos::OutputFailure::none) {
        report_failed_target(message_form(p.target, exact), failure, tree);
        pass_over_entry(run, run);
        return false;
    }
    if (for_worker) {
        p.out = tree.split_off();
        p.tree = p.out.get();
    } else {
        p.tree = &tree;
    }
    return true;
}

void write_extraction(const RunJob& job, RunThread& thread, PendingExtraction& p) {
    thread.header = p.header;
    if (p.to_stdout) {
        print_to_stdout(job, thread, p.clear_width);
        return;
    }
    extract_into(job, thread, p);
    p.tree = nullptr;
    // A tree split off goes with the entry, on the main thread that made
    // it; what it holds open goes now.
    if (p.out) p.out->let_go();
}

void finish_extraction(ArchiveRun& run, PendingExtraction& p) {
    p.out.reset();
    if (p.answered_all) run.note_overwrite_answer(1);
    if (!p.link) return;
    HostRun& waiting = run.host;
    waiting.link_at[p.link->rel] = waiting.links.size();
    waiting.links.push_back(std::move(*p.link));
    p.link.reset();
}

EntryOutcome require_entry_read(EntryOutcome outcome, const char* archive_name) {
    require_input(outcome != EntryOutcome::damaged, ERR_CORRUPTED);
    require_input(outcome != EntryOutcome::read_failed, ERR_CANT_READ_ARCHIVE, archive_name);
    return outcome;
}

void report_unwritable_target(const char* shown_name, const char* why) {
    static const char lead[] = "Can't create ";
    dos::write_stderr(lead, sizeof lead - 1);
    dos::write_stderr(shown_name, std::strlen(shown_name));
    dos::write_stderr(": ", 2);
    dos::write_stderr(why, std::strlen(why));
    dos::write_stderr("\n", 1);
}

void report_refused_target(const char* stored_name, TargetVerdict verdict) {
    static const char lead[] = "Skipping ";
    const char* why = refusal_reason(verdict);
    dos::write_stderr(lead, sizeof lead - 1);
    dos::write_stderr(stored_name, std::strlen(stored_name));
    dos::write_stderr(": ", 2);
    dos::write_stderr(why, std::strlen(why));
    dos::write_stderr("\n", 1);
}

void report_unknown_method(int method) {
    static const char lead[] = "Unknown method: ";
    const std::string number = format_decimal(static_cast<std::uint32_t>(method));
    dos::write_stderr(lead, sizeof lead - 1);
    dos::write_stderr(number.data(), number.size());
    dos::write_stderr("\n", 1);
}

void test_entry(const RunJob& job, RunThread& thread) {
    if (passed_over_unreadable(job, thread)) return;
    const FileHeader& h = thread.header;
    console_write(TEST_PROGRESS);
    console_write(h.stored_name);
    show_progress(h.original_size, h.original_size);
    // The break is not looked at inside an entry: it is tested to its end.
    ProgressSink sink(h.original_size);
    const EntryOutcome outcome = read_current_entry(job, thread, sink, false);
    console_clear_line(std::strlen(h.stored_name) + TEST_LINE_WIDTH);
    const bool sound = outcome == EntryOutcome::sound;
    if (!sound && break_pending()) return;
    report_crc_result(sound, job.settings->terse, h.stored_name);
}

bool names_select_directory(const ArchiveRun& run, const DirectoryRecord& dir) {
    const RunSettings& s = *run.settings;
    if (!run.names.patterns_given) return true;
    std::string path = dir.path;
    std::replace(path.begin(), path.end(), s.foreign_separator, s.path_separator);
    for (const std::string& name : run.names.names)
        if (!name.empty() && match_pattern(s, name.c_str(), path.c_str())) return true;
    return false;
}

void restore_directory(ArchiveRun& run, const DirectoryRecord& dir,
                       const std::function<void(const std::string& rel)>& before_look) {
    const RunSettings& settings = *run.settings;
    std::string path, rel;
    const TargetVerdict verdict =
        build_target(TargetForm::with_path, run.dest_dir(settings), dir.path.c_str(), settings.path_separator, path);
    if (verdict != TargetVerdict::ok) {
        report_refused_target(dir.path.c_str(), verdict);
        error_count += 1;
        return;
    }
    build_target(TargetForm::with_path, "", dir.path.c_str(), '/', rel);
    // A directory that exists keeps its attributes; a new one gets the
    // stored hidden and system bits.
    const std::uint8_t carried = dir.attributes & (dos::ATTR_HIDDEN | dos::ATTR_SYSTEM);
    // With its host block, the directory is made under its exact name and
    // gets its permissions and time once the archive has been read.
    const std::optional<HostAttributes>& host = run.host.current;
    std::string exact_rel;
    const bool exact = host && host->kind == HostKind::directory &&
                       build_host_target(TargetForm::with_path, host->path, exact_rel) == TargetVerdict::ok;
    if (exact) {
        rel = exact_rel;
        path = message_form(exact_target(run, rel), true);
    }
    before_look(rel);
    // Its time is given once the archive has been read, so that the files
    // written into it do not change it (a block stored without a time has
    // both words 0).
    if (exact) run.host.directories.push_back({rel, path, stamp_to_restore(*host), true});
    else if (dir.dos_time != 0 || dir.dos_date != 0)
        run.host.directories.push_back(
            {rel, path, dos::OutputTree::stamp_of_dos_time({dir.dos_time, dir.dos_date}), false});
    dos::OutputTree& tree = tree_of_target(run, exact);
    // Made here as one thread would have: after every directory an
    // earlier entry decided on.
    tree.make_planned_directories();
    bool made = false;
    const dos::OutputFailure failure = tree.make_directory(rel.c_str(), carried, made);
    if (failure == dos::OutputFailure::none) {
        if (names_select_directory(run, dir)) run.directories_done = true;
        return;
    }
    if (made) fatal_error(ERR_CANT_WRITE_FILE, dir.path.c_str());
    report_failed_target(path, failure, tree);
}
