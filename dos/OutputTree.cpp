// OutputTree (see OutputTree.h): the directories of a target opened one
// by one beneath the destination without following links, the lookups of
// DOS names in them, and the temporary file of the entry being written,
// put in place or beside its target once complete. The same on every
// system: what it asks of the system is in OutputTreeHost.h.
//
// Relies on OutputTreeHost.h, the name forms of HostNames.h and the
// system's random source (FileHost.h) for temporary names. The
// relative names come from archives and are untrusted: a component is
// only ever looked up in, made in or opened from the directory opened
// before it, without following a link, so a link planted at any point is
// met as a link and refused (or, at the target name, replaced), never
// crossed; a name the system could not hold as given is refused.
#include "dos/OutputTree.h"

#include <atomic>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "dos/FileHost.h"
#include "dos/HostNames.h"
#include "dos/OutputTreeHost.h"

namespace dos {

namespace host = detail::output_host;

// The directories a tree's reach decided on, which every walk of that
// tree goes through while they may yet be made.
class DirectoryPlans {
public:
    virtual ~DirectoryPlans() = default;
    // The walk of reach (Plans::walk_path through these plans; make: the
    // missing directories made; plan: decided, the target's left to be
    // made when first needed).
    virtual OutputFailure walk(OutputTree::State& s, const char* rel, bool make, bool plan, std::string& last) = 0;
    // Whether the target's directory is one decided and maybe not made
    // yet; to hands it on to a tree split off.
    virtual bool hands_on_current() const = 0;
    virtual void hand_current(DirectoryPlans& to) const = 0;
    // The directory of rel, when the walk left it decided and not open:
    // made and opened as s.dir_fd.
    virtual OutputFailure enter(OutputTree::State& s, const char* rel) = 0;
    // Makes every directory decided and not made yet; from then on no
    // target is taken as new without a look (see new_target).
    virtual void make_all(OutputTree::State& s) = 0;
    // After enter: the target (final component last) is one that nothing
    // can stand at. Its directory was made empty by this run, no earlier
    // target of the run had its name there and no directory planned has
    // it; nothing else is made inside a planned directory while planning
    // goes on (what a damaged entry leaves beside its target, and the
    // temporary names, are never taken as new).
    virtual bool new_target() const = 0;
    // Lets go of the oldest directories made that nothing else needs: the
    // walk finds them on disk from then on.
    virtual void forget_made() = 0;
    // Makes every directory planned and not made yet, and plans no more.
    virtual void stop(OutputTree::State& s) = 0;
    virtual bool stopped() const = 0;
};

namespace {

// The run's temporary file, should the program end before it was put in
// place or removed (a fatal error ends through the exit routines). There
// is at most one: the file being written by the thread that runs the exit
// routines. A tree split off is no concern of it (nor does it touch it):
// its owner removes it before the program ends, and the trees of worker
// threads go before the exit routines run.
OutputTree::State* pending_output = nullptr;

void remove_pending_output() {
    if (pending_output) host::remove_temp(*pending_output);
}

void hold_temp(OutputTree::State& s, int fd, const std::string& name) {
    s.temp = name;
    s.temp_fd = fd;
    if (s.split) return;
    pending_output = &s;
    static const bool registered = std::atexit(remove_pending_output) == 0;
    (void)registered;
}

bool separates(const OutputTree::State& s, char c) { return c == '/' || (!s.exact && c == '\\'); }

void close_dir(OutputTree::State& s) {
    if (s.dir_share) s.dir_share.reset();
    else if (s.dir_fd >= 0 && s.dir_fd != s.root_fd) host::close_descriptor(s.dir_fd);
    s.dir_fd = -1;
    s.dir_rel.clear();
    s.dir_key_known = false;
}

// The identity of the open directory fd, asked of the host once for the
// directory kept open; false when the host cannot tell it.
bool key_of(OutputTree::State& s, int fd, DirectoryKey& key) {
    if (fd == s.dir_fd && s.dir_key_known) {
        key = s.dir_key;
        return true;
    }
    if (!host::directory_key(fd, key)) return false;
    if (fd == s.dir_fd) {
        s.dir_key = key;
        s.dir_key_known = true;
    }
    return true;
}

void note_made_in(OutputTree::State& s, int fd, const std::string& host_name) {
    DirectoryKey key;
    if (s.index && key_of(s, fd, key)) s.index->note(key, host_name);
}

// The destination, opened once it exists; made first when make is set.
int root_fd(OutputTree::State& s, bool make) {
    if (s.root_fd >= 0) return s.root_fd;
    std::string host = ".";
    if (!s.dest.empty() && !detail::host_path(s.dest.c_str(), host)) {
        s.error = host::not_found;
        return -1;
    }
    s.root_fd = host::open_destination(host, s.error);
    if (s.root_fd < 0 && make && s.error == host::not_found) {
        host::make_destination(host);
        s.root_fd = host::open_destination(host, s.error);
    }
    return s.root_fd;
}

// Finds the DOS name in the directory dir_fd: the exact host form, else a
// match without regard to case. False when neither exists (s.error
// not_found; host_name is then the form to create) or the lookup failed.
// The host form of a DOS name (of an exact tree: the name itself); false,
// with s.error, when the system could not hold it.
bool host_form(OutputTree::State& s, const std::string& dos_name, std::string& host_name) {
    if (s.exact) {
        host_name = dos_name;
    } else if (!detail::host_form_of_dos_name(dos_name.c_str(), host_name)) {
        s.error = host::invalid_name;
        return false;
    }
    if (const int problem = host::name_problem(host_name)) {
        s.error = problem;
        return false;
    }
    return true;
}

bool find_name(OutputTree::State& s, int dir_fd, const std::string& dos_name, std::string& host_name,
               host::Entry& entry) {
    if (!host_form(s, dos_name, host_name)) return false;
    if (host::entry_at(dir_fd, host_name, entry, s.error)) return true;
    if (s.error != host::not_found || s.exact) return false;
    DirectoryKey key;
    const std::string match = s.index && key_of(s, dir_fd, key) ? s.index->find(dir_fd, key, dos_name)
                                                                : detail::case_match_at(dir_fd, dos_name);
    int ignored = 0;
    if (match.empty() || match == host_name || host::name_problem(match) ||
        !host::entry_at(dir_fd, match, entry, ignored))
        return false;
    host_name = match;
    return true;
}

std::shared_ptr<const int> share_descriptor(int fd) {
    return std::shared_ptr<const int>(new int(fd), [](const int* held) {
        host::close_descriptor(*held);
        delete held;
    });
}

// A planned directory: made in its parent (planned too, or a directory
// that stood, held open here), by whichever thread comes first, under its
// own lock. Once made it holds its own descriptor and lets go of the
// parent.
class Plan final {
public:
    Plan(std::shared_ptr<Plan> parent, std::shared_ptr<const int> parent_fd, std::string name)
        : parent_(std::move(parent)), parent_fd_(std::move(parent_fd)), name_(std::move(name)) {}

    bool made() const { return made_.load(std::memory_order_acquire); }
    // Once made.
    const std::shared_ptr<const int>& descriptor() const { return fd_; }
    // Once made: this run made it (it was empty then), rather than finding
    // it there.
    bool made_here() const { return made_here_; }
    // The main thread's record of the targets given out in it (their
    // names in the case they are compared in): true for a name not given
    // out before.
    bool give_out(const std::string& name) { return given_.insert(name).second; }

    // Its descriptor, or -1 with failure and s.error.
    int make(OutputTree::State& s, OutputFailure& failure) {
        if (made()) return *fd_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (made_.load(std::memory_order_relaxed)) return *fd_;
        // An exact tree finds names only as they are: it keeps no index.
        const bool indexed = s.index && !s.exact;
        int parent_fd = -1;
        DirectoryKey parent_key;
        bool parent_key_known = false;
        if (parent_) {
            parent_fd = parent_->make(s, failure);
            if (parent_fd < 0) return -1;
            parent_key = parent_->key_;
            parent_key_known = parent_->key_known_;
        } else {
            parent_fd = *parent_fd_;
            parent_key_known = indexed && host::directory_key(parent_fd, parent_key);
        }
        if (host::make_directory_at(parent_fd, name_)) {
            made_here_ = true;
            if (parent_key_known) s.index->note(parent_key, name_);
        } else if (const int e = host::last_error(); !host::name_taken(e)) {
            s.error = e;
        }
        const int fd = host::open_directory_at(parent_fd, name_, failure, s.error);
        if (fd < 0) return -1;
        fd_ = share_descriptor(fd);
        key_known_ = indexed && host::directory_key(fd, key_);
        parent_.reset();
        parent_fd_.reset();
        made_.store(true, std::memory_order_release);
        return fd;
    }

    // Made, and opened as s.dir_fd; on failure nothing is kept (the next
    // that needs it tries again, as one thread making it for each of its
    // targets would).
    OutputFailure enter(OutputTree::State& s) {
        OutputFailure failure = OutputFailure::none;
        const int fd = make(s, failure);
        if (fd < 0) {
            close_dir(s);
            return failure == OutputFailure::none ? OutputFailure::host_refused : failure;
        }
        s.dir_share = fd_;
        s.dir_fd = fd;
        s.dir_key = key_;
        s.dir_key_known = key_known_;
        return OutputFailure::none;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Plan> parent_;
    std::shared_ptr<const int> parent_fd_;
    std::string name_;  // host name, checked
    std::shared_ptr<const int> fd_;
    DirectoryKey key_;
    bool key_known_ = false;
    bool made_here_ = false;
    std::set<std::string> given_;
    std::atomic<bool> made_{false};
};

class Plans final : public DirectoryPlans {
public:
    // The planned directories kept, at least, made or not, each holding
    // its descriptor once made: a walk through one of them looks at
    // nothing on disk, where the names of a directory being written to are
    // looked up one at a time.
    static constexpr std::size_t KEPT_PLANS = 64;

    // The walk of reach, through the directories planned: a directory
    // planned is never looked for on disk while it may yet be made, so
    // that every walk that meets it (in a plan: every name below it too)
    // takes it as decided.
    OutputFailure walk(OutputTree::State& s, const char* rel, bool make, bool plan_missing,
                       std::string& last) override {
        return walk_path<true>(s, rel, make, plan_missing, last, this);
    }

    // The one walk of a target's directories, from the destination down,
    // one component at a time without following a link: into s.dir_fd
    // (or, through plans, into a planned directory left as current_), the
    // final component left in last. make: the missing directories made;
    // plan_missing (with plans only): named and planned instead, to be
    // made when first needed. A directory that is missing while neither
    // is set leaves s.dir_fd at -1 with no failure. The directory of the
    // last target stays open: a target beside it costs no walk. That
    // directory was reached without crossing a link, and a run never
    // removes a directory, so it is still the one the walk would find.
    // Planning: the walk goes through plans; without, it knows of none (it
    // looks on disk, and holds none of their code, which the self-extractor
    // does without).
    // What a walk without plans holds in their place: nothing.
    struct Unplanned {
        explicit operator bool() const { return false; }
        void reset() {}
    };
    template <bool Planning>
    static OutputFailure walk_path(OutputTree::State& s, const char* rel, bool make, bool plan_missing,
                                   std::string& last, Plans* plans) {
        // Never planned without plans: a walk without them holds none of
        // that code.
        plan_missing = Planning && plan_missing;
        s.error = 0;
        const char* final_part = rel;
        for (const char* p = rel; *p; ++p)
            if (separates(s, *p)) final_part = p + 1;
        const auto same_directory = [&] {
            return s.dir_rel.compare(0, std::string::npos, rel, final_part - rel) == 0;
        };
        if constexpr (!Planning) {
            if (s.dir_fd >= 0 && same_directory()) {
                last = final_part;
                return OutputFailure::none;
            }
        } else {
            plans->new_target_ = false;
            if ((s.dir_fd >= 0 || plans->current_) && s.dir_rel == plans->key_rel_ && same_directory()) {
                last = final_part;
                if (plan_missing) plans->at_target(s, plans->dir_key_, last);
                return s.dir_fd >= 0 || plan_missing ? OutputFailure::none : plans->enter_current(s);
            }
        }
        close_dir(s);
        if constexpr (Planning) plans->current_.reset();
        int fd = root_fd(s, make || plan_missing);
        if (fd < 0)
            return s.error == host::not_found && !make && !plan_missing ? OutputFailure::none
                                                                        : OutputFailure::host_refused;
        // fd is the walk's own unless it is the destination's or held (a
        // planned directory's); plan: the walk is in a directory planned
        // and not made; key: the path so far (see add_to_key). A walk
        // without plans has none of them.
        std::conditional_t<Planning, std::shared_ptr<const int>, Unplanned> held;
        std::conditional_t<Planning, std::shared_ptr<Plan>, Unplanned> plan;
        std::conditional_t<Planning, std::string, Unplanned> key;
        const auto let_go = [&] {
            if constexpr (Planning) {
                if (fd >= 0 && fd != s.root_fd && !held) host::close_descriptor(fd);
                held.reset();
                fd = -1;
            } else if (fd != s.root_fd) {
                host::close_descriptor(fd);
            }
        };
        std::string component, name;
        last.clear();
        for (const char* p = rel;;) {
            while (separates(s, *p)) ++p;
            const char* end = p;
            while (*end && !separates(s, *end)) ++end;
            component.assign(p, end);
            if (*end == '\0') {
                last = component;  // empty after a final separator: a directory
                s.dir_rel.assign(rel, final_part);
                if constexpr (Planning) {
                    plans->key_rel_ = s.dir_rel;
                    plans->dir_key_ = key;
                    plans->current_ = std::move(plan);
                    if (plan_missing) plans->at_target(s, key, last);
                    if (plans->current_) return plan_missing ? OutputFailure::none : plans->enter_current(s);
                    s.dir_share = std::move(held);
                }
                s.dir_fd = fd;
                return OutputFailure::none;
            }
            p = end;
            if (component == ".") continue;
            if constexpr (Planning) {
                add_to_key(s, key, component);
                std::shared_ptr<Plan> known;
                if (const auto at = plans->plans_.find(key); at != plans->plans_.end()) {
                    known = at->second.plan;
                    plans->order_.splice(plans->order_.end(), plans->order_, at->second.used);
                }
                if (!known && plan) {
                    if (!plan->made() || s.exact) {
                        // Nothing stands in a directory not made yet, and in
                        // one this run made only what it put there: a name
                        // given out already meets what stands there when the
                        // directory is made and opened (a directory planned
                        // before and forgotten, or a file that stands where a
                        // directory is needed, which is refused then). Names
                        // found without regard to case are looked for on disk
                        // once it is made.
                        if (!host_form(s, component, name)) return OutputFailure::host_refused;
                        known = plans->keep(key, std::move(plan), nullptr, name);
                    } else {
                        // Made meanwhile: looked in like any other.
                        held = plan->descriptor();
                        fd = *held;
                        plan.reset();
                    }
                }
                if (known) {
                    let_go();
                    plan = std::move(known);
                    if (plan_missing && (!plan->made() || s.exact)) continue;
                    OutputFailure failure = OutputFailure::none;
                    fd = plan->make(s, failure);
                    if (fd < 0) return failure == OutputFailure::none ? OutputFailure::host_refused : failure;
                    held = plan->descriptor();
                    plan.reset();
                    continue;
                }
            }
            host::Entry entry;
            if (!find_name(s, fd, component, name, entry)) {
                if (s.error != host::not_found || (!make && !plan_missing)) {
                    let_go();
                    return s.error == host::not_found ? OutputFailure::none : OutputFailure::host_refused;
                }
                if constexpr (Planning) {
                    if (plan_missing) {
                        s.error = 0;
                        std::shared_ptr<const int> parent =
                            held              ? std::move(held)
                            : fd == s.root_fd ? share_descriptor(host::duplicate_descriptor(fd))
                                              : share_descriptor(fd);
                        held.reset();
                        fd = -1;
                        plan = plans->keep(key, nullptr, std::move(parent), name);
                        continue;
                    }
                }
                if (host::make_directory_at(fd, name)) note_made_in(s, fd, name);
                else if (const int e = host::last_error(); !host::name_taken(e)) s.error = e;
                entry.kind = host::EntryKind::directory;
            }
            OutputFailure failure = entry.kind == host::EntryKind::link        ? OutputFailure::link_in_path
                                    : entry.kind != host::EntryKind::directory ? OutputFailure::file_in_path
                                                                               : OutputFailure::none;
            const int next =
                failure == OutputFailure::none ? host::open_directory_at(fd, name, failure, s.error) : -1;
            let_go();
            if (failure != OutputFailure::none) return failure;
            fd = next;
        }
    }

    void stop(OutputTree::State& s) override {
        if (stopped_) return;
        stopped_ = true;
        make_all(s);
    }

    void make_all(OutputTree::State& s) override {
        planned_only_ = false;
        const int error = s.error;
        for (auto& [key, kept] : plans_) {
            OutputFailure ignored = OutputFailure::none;
            kept.plan->make(s, ignored);  // one that fails is tried again by the walk that needs it
        }
        s.error = error;
    }

    OutputFailure enter(OutputTree::State& s, const char* rel) override {
        if (!current_ || s.dir_fd >= 0) return OutputFailure::none;
        const char* final_part = rel;
        for (const char* p = rel; *p; ++p)
            if (separates(s, *p)) final_part = p + 1;
        if (s.dir_rel.compare(0, std::string::npos, rel, final_part - rel) != 0) return OutputFailure::none;
        return enter_current(s);
    }
    bool stopped() const override { return stopped_; }

    bool hands_on_current() const override { return current_ != nullptr; }
    void hand_current(DirectoryPlans& to) const override {
        static_cast<Plans&>(to).current_ = current_;
        static_cast<Plans&>(to).new_target_ = new_target_;
    }
    bool new_target() const override { return new_target_ && current_ && current_->made_here(); }

    void forget_made() override {
        while (order_.size() > KEPT_PLANS) {
            const auto at = order_.front();
            if (at->second.plan.use_count() != 1 || !at->second.plan->made()) return;
            plans_.erase(at);
            order_.pop_front();
        }
    }

private:
    // reach, at the target last in the directory of path dir_key: a
    // directory planned at the target's own name is made now (what is
    // written there finds it as one thread leaves it); in a planned
    // directory (current_) the target is given out, and new_target_ says
    // whether nothing can stand there.
    void at_target(OutputTree::State& s, const std::string& dir_key, const std::string& last) {
        new_target_ = false;
        if (last.empty() || last == ".") return;
        std::string key = dir_key;
        add_to_key(s, key, last);
        const auto at = plans_.find(key);
        if (at != plans_.end() && !at->second.plan->made()) {
            OutputFailure failure = OutputFailure::none;
            at->second.plan->make(s, failure);
            s.error = 0;
        }
        if (!current_) return;
        const std::string name = key.substr(dir_key.empty() ? 0 : dir_key.size() + 1);
        const bool fresh = current_->give_out(name);
        // Names that a damaged entry's copy or a temporary file may have.
        std::string upper;
        for (const char c : last) upper += static_cast<char>(cp437_upper(static_cast<std::uint8_t>(c)));
        const bool reserved = upper.find(".BAD") != std::string::npos || upper.rfind(".VAK", 0) == 0;
        new_target_ = fresh && !reserved && planned_only_ && !stopped_ && at == plans_.end();
    }

    OutputFailure enter_current(OutputTree::State& s) {
        const OutputFailure failure = current_->enter(s);
        if (failure != OutputFailure::none) {
            current_.reset();
            s.dir_rel.clear();
        }
        return failure;
    }

    // The path of the walk so far: upper case ('/' between components) for
    // DOS names, as given for exact ones.
    static void add_to_key(const OutputTree::State& s, std::string& key, const std::string& component) {
        if (!key.empty()) key += '/';
        if (s.exact) {
            key += component;
            return;
        }
        for (const char c : component) key += static_cast<char>(cp437_upper(static_cast<std::uint8_t>(c)));
    }

    std::shared_ptr<Plan> keep(const std::string& key, std::shared_ptr<Plan> parent,
                               std::shared_ptr<const int> parent_fd, const std::string& name) {
        auto plan = std::make_shared<Plan>(std::move(parent), std::move(parent_fd), name);
        const auto at = plans_.emplace(key, Kept{plan, {}}).first;
        at->second.used = order_.insert(order_.end(), at);
        return plan;
    }

    // By the path of each; the least recently walked through first.
    struct Kept;
    using ByPath = std::map<std::string, Kept>;
    struct Kept {
        std::shared_ptr<Plan> plan;
        std::list<ByPath::iterator>::iterator used;
    };
    ByPath plans_;
    std::list<ByPath::iterator> order_;
    // The target's directory while s.dir_fd is -1: decided, and made when
    // first needed; its path.
    std::shared_ptr<Plan> current_;
    // The directory of the last walk: as given (s.dir_rel then) and its
    // path.
    std::string key_rel_, dir_key_;
    bool new_target_ = false;
    // No directory was made in a planned one but by its plan.
    bool planned_only_ = true;
    bool stopped_ = false;
};

// The index of a tree that plans directories, which holds its plans: the
// tree's own index (own) or its parent's (a tree split off), or none.
class PlanningIndex final : public CaseIndex {
public:
    PlanningIndex(std::unique_ptr<CaseIndex> own, CaseIndex* parent) : own_(std::move(own)), parent_(parent) {
        if (own_) parent_ = own_.get();
    }
    std::string find(int dir_fd, DirectoryKey key, const std::string& dos_name) override {
        return parent_ ? parent_->find(dir_fd, key, dos_name) : detail::case_match_at(dir_fd, dos_name);
    }
    void note(DirectoryKey key, const std::string& host_name) override {
        if (parent_) parent_->note(key, host_name);
    }
    Plans plans;

private:
    std::unique_ptr<CaseIndex> own_;
    CaseIndex* parent_;
};

// The tree's plans, made on first use.
DirectoryPlans& plans_of(OutputTree::State& s) {
    if (!s.plans) {
        auto index = std::make_unique<PlanningIndex>(std::move(s.index), nullptr);
        s.plans = &index->plans;
        s.index = std::move(index);
    }
    return *s.plans;
}

// Opens the directories of rel (see Plans::walk_path), making the missing
// ones when make is set, looking at nothing but what stands on disk: the
// walk of every lookup and write that is not a reach.
OutputFailure open_directories(OutputTree::State& s, const char* rel, bool make, std::string& last) {
    return Plans::walk_path<false>(s, rel, make, false, last, nullptr);
}

// Resolves the target rel into s (kind none when it does not exist).
OutputFailure resolve_target(OutputTree::State& s, const char* rel, bool make) {
    s.target = TargetInfo{};
    s.rel = rel;
    std::string last;
    const OutputFailure failure = open_directories(s, rel, make, last);
    s.name_is_new = true;
    s.replaced_mode = s.new_mode;
    if (failure != OutputFailure::none || s.dir_fd < 0) {
        s.rel.clear();
        return failure;
    }
    if (last.empty() || last == ".") {
        s.error = host::is_directory;
        return OutputFailure::directory_in_way;
    }
    host::Entry entry;
    if (!find_name(s, s.dir_fd, last, s.name, entry))
        return s.error == host::not_found ? OutputFailure::none : OutputFailure::host_refused;
    s.name_is_new = false;
    TargetInfo& info = s.target;
    info.when = host::dos_time_of(entry);
    info.kind = entry.kind == host::EntryKind::link ? TargetKind::special : TargetKind(entry.kind);
    info.read_only = entry.read_only;
    info.device = entry.device;
    info.inode = entry.inode;
    info.is_protected = s.has_protected && host::is_protected(s, entry);
    if (entry.kind == host::EntryKind::regular) s.replaced_mode = entry.mode;
    return OutputFailure::none;
}

}  // namespace

namespace detail::output_host {

// ".VAK", six hexadecimal digits drawn afresh from the system's random
// source, ".$$$": no name follows from one seen before, so names planted
// ahead in a directory cannot block the files written there (a clash
// draws again, a bounded number of times).
std::string next_temp_name(OutputTree::State&) {
    char name[] = ".VAK??????.$$$";
    unsigned w = 0;
    file_host::random_numbers(&w, 1);
    for (unsigned k = 0; k < 6; ++k, w >>= 4) name[4 + k] = "0123456789ABCDEF"[w & 15];
    return name;
}

void note_made(OutputTree::State& s, const std::string& host_name) { note_made_in(s, s.dir_fd, host_name); }

void remove_temp(OutputTree::State& s) {
    if (s.temp_fd >= 0) close_descriptor(s.temp_fd);
    if (!s.temp.empty()) remove_at(s.dir_fd, s.temp);
    s.temp_fd = -1;
    s.temp.clear();
    release_pending(s);
}

void release_pending(OutputTree::State& s) {
    if (!s.split && pending_output == &s) pending_output = nullptr;
}

OutputFailure host_refused(OutputTree::State& s) {
    if (s.error == 0) s.error = last_error();
    return OutputFailure::host_refused;
}

}  // namespace detail::output_host

OutputTree::OutputTree(const std::string& dest, std::unique_ptr<CaseIndex> index) {
    state_.dest = dest;
    state_.index = std::move(index);
    state_.new_mode = host::new_file_mode();
}

OutputTree::~OutputTree() { let_go(); }

void OutputTree::let_go() {
    State& s = state_;
    host::remove_temp(s);
    close_dir(s);
    if (s.root_fd >= 0) host::close_descriptor(s.root_fd);
    s.root_fd = -1;
}

void OutputTree::protect(const char* dos_path) {
    std::string host;
    if (detail::host_path(dos_path, host) &&
        host::file_identity(host, state_.protected_dev, state_.protected_ino))
        state_.has_protected = true;
}

OutputFailure OutputTree::look(const char* rel, TargetInfo& info) {
    const OutputFailure failure = resolve_target(state_, rel, false);
    info = state_.target;
    return failure;
}

OutputFailure OutputTree::begin(const char* rel) {
    State& s = state_;
    host::remove_temp(s);
    // A target just looked at, with its directories there, needs no second walk.
    if (s.dir_fd < 0 || s.rel != rel) {
        const OutputFailure failure = resolve_target(s, rel, true);
        if (failure != OutputFailure::none) return failure;
    }
    if (s.target.kind == TargetKind::directory) return OutputFailure::directory_in_way;
    if (s.target.read_only) return OutputFailure::read_only;
    detail::ignore_file_size_signal();
    s.error = 0;  // a new target's lookup left "not found": the reason is the creation's
    // A new target is written to a file without a name where the system
    // has them, linked under the target's name only when complete (nothing
    // is ever left behind, and the directory is changed once); else to a
    // named temporary file.
    if (s.name_is_new) {
        const int fd = host::open_unnamed(s);
        if (fd >= 0) {
            hold_temp(s, fd, "");
            return OutputFailure::none;
        }
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = host::next_temp_name(s);
        bool taken = false;
        const int fd = host::create_temp(s.dir_fd, name, taken);
        if (fd >= 0) {
            hold_temp(s, fd, name);
            return OutputFailure::none;
        }
        if (!taken) break;
    }
    return host::host_refused(s);
}

OutputFailure OutputTree::reach(const char* rel) {
    State& s = state_;
    host::remove_temp(s);
    s.target = TargetInfo{};
    s.rel.clear();
    std::string last;
    DirectoryPlans& plans = plans_of(s);
    const OutputFailure failure = plans.walk(s, rel, true, !plans.stopped(), last);
    if (failure == OutputFailure::none) s.rel = rel;
    s.plans->forget_made();
    return failure;
}

std::size_t OutputTree::write(const std::uint8_t* bytes, std::size_t n) {
    return host::write_temp(state_, bytes, n);
}

namespace {

// Gives the settled temporary file a name when it has none and closes it;
// false (the file removed) when that fails.
bool finish_temp(OutputTree::State& s) {
    if (s.temp_fd < 0) return false;
    if (s.temp.empty() && !host::name_unnamed(s)) {
        host::remove_temp(s);
        return false;
    }
    const int fd = s.temp_fd;
    s.temp_fd = -1;
    if (host::close_descriptor(fd) == 0) return true;
    s.error = host::last_error();
    host::remove_temp(s);
    return false;
}

}  // namespace

OutputFailure OutputTree::commit(std::uint8_t attributes, DosDateTime when) {
    State& s = state_;
    s.error = 0;
    if (s.temp_fd < 0) return host::host_refused(s);
    host::settle_temp(s, attributes, when);
    OutputFailure linked;
    if (host::linked_in_place(s, linked)) {
        if (linked != OutputFailure::none) return linked;
        host::note_made(s, s.name);
        s.rel.clear();
        return linked;
    }
    if (!finish_temp(s)) return host::host_refused(s);
    if (!host::put_in_place(s)) {
        s.error = host::last_error();
        host::remove_temp(s);
        return OutputFailure::host_refused;
    }
    s.temp.clear();
    host::release_pending(s);
    if (s.name_is_new) host::note_made(s, s.name);
    s.rel.clear();
    return OutputFailure::none;
}

OutputFailure OutputTree::commit_beside(std::uint8_t attributes, DosDateTime when, std::string& suffix) {
    State& s = state_;
    s.error = 0;
    if (s.temp_fd < 0) return host::host_refused(s);
    host::settle_temp(s, attributes, when);
    if (!finish_temp(s)) return host::host_refused(s);
    for (char k = '0'; k <= '9'; ++k) {
        suffix = ".BAD";
        if (k > '0') suffix += k;
        const std::string name = s.name + suffix;
        if (host::put_beside(s, name)) {
            s.temp.clear();
            host::release_pending(s);
            host::note_made(s, name);
            s.rel.clear();
            return OutputFailure::none;
        }
        if (!host::name_taken(host::last_error())) break;
    }
    s.error = host::last_error();
    host::remove_temp(s);
    return OutputFailure::host_refused;
}

void OutputTree::discard() { host::remove_temp(state_); }

namespace {

// The index of a split-off tree: its parent's.
class NotingIndex final : public CaseIndex {
public:
    explicit NotingIndex(CaseIndex* parent) : parent_(parent) {}
    std::string find(int dir_fd, DirectoryKey key, const std::string& dos_name) override {
        return parent_ ? parent_->find(dir_fd, key, dos_name) : detail::case_match_at(dir_fd, dos_name);
    }
    void note(DirectoryKey key, const std::string& host_name) override {
        if (parent_) parent_->note(key, host_name);
    }

private:
    CaseIndex* parent_;
};

}  // namespace

std::unique_ptr<OutputTree> OutputTree::split_off() {
    State& s = state_;
    // A part in a directory yet to be made makes it when it first looks.
    std::unique_ptr<CaseIndex> index;
    DirectoryPlans* plans = nullptr;
    if (s.plans && s.plans->hands_on_current()) {
        auto planning = std::make_unique<PlanningIndex>(nullptr, s.index.get());
        s.plans->hand_current(planning->plans);
        plans = &planning->plans;
        index = std::move(planning);
    } else {
        index = std::make_unique<NotingIndex>(s.index.get());
    }
    auto part = std::make_unique<OutputTree>(s.dest, std::move(index));
    State& p = part->state_;
    p.plans = plans;
    // The directory's identity is asked for once, not by every part.
    DirectoryKey key;
    if (s.index && s.dir_fd >= 0) key_of(s, s.dir_fd, key);
    // The directory stays open here for the targets that follow in it; the
    // parts share its descriptor (a waiting part holds none of its own).
    if (!s.dir_share && s.dir_fd >= 0) {
        const int fd = s.dir_fd == s.root_fd ? host::duplicate_descriptor(s.dir_fd) : s.dir_fd;
        if (fd >= 0)
            s.dir_share = std::shared_ptr<const int>(new int(fd), [](const int* held) {
                host::close_descriptor(*held);
                delete held;
            });
    }
    p.dir_share = s.dir_share;
    p.dir_fd = s.dir_share ? *s.dir_share : -1;
    p.dir_rel = s.dir_rel;
    p.dir_key = s.dir_key;
    p.dir_key_known = s.dir_key_known;
    p.split = true;
    p.exact = s.exact;
    p.has_protected = s.has_protected;
    p.protected_dev = s.protected_dev;
    p.protected_ino = s.protected_ino;
    p.new_mode = s.new_mode;
    p.unnamed_files = s.unnamed_files;
    p.descriptor_links = s.descriptor_links;
    p.rel = s.rel;
    p.name = s.name;
    p.name_is_new = s.name_is_new;
    p.target = s.target;
    p.replaced_mode = s.replaced_mode;
    p.stamped = std::exchange(s.stamped, false);
    p.host_stamp = s.host_stamp;
    p.temp = std::exchange(s.temp, std::string());
    p.temp_fd = std::exchange(s.temp_fd, -1);
    s.rel.clear();
    host::release_pending(s);
    return part;
}

OutputFailure OutputTree::look_after_reach(const char* rel, TargetInfo& info) {
    State& s = state_;
    if (s.plans) {
        const OutputFailure failure = s.plans->enter(s, rel);
        if (failure != OutputFailure::none) {
            info = TargetInfo{};
            return failure;
        }
        // Nothing can stand at a new target: it is not looked up (a
        // lookup of a missing name waits for the directory, which the
        // workers writing into it hold one at a time).
        if (s.plans->new_target() && s.dir_fd >= 0) {
            const char* last = rel;
            for (const char* p = rel; *p; ++p)
                if (separates(s, *p)) last = p + 1;
            if (*last && std::string(last) != "." && host_form(s, last, s.name)) {
                s.target = TargetInfo{};
                s.rel = rel;
                s.name_is_new = true;
                s.replaced_mode = s.new_mode;
                s.error = host::not_found;
                info = s.target;
                return OutputFailure::none;
            }
        }
    }
    return look(rel, info);
}

void OutputTree::make_planned_directories() {
    State& s = state_;
    if (s.plans) s.plans->make_all(s);
}

void OutputTree::stop_planning() {
    State& s = state_;
    plans_of(s).stop(s);
}

HostStamp OutputTree::stamp_of_dos_time(DosDateTime when) {
    HostStamp stamp;
    long long seconds = 0;
    if (detail::host_time_from_dos(when, seconds)) {
        stamp.has_time = true;
        stamp.seconds = seconds;
    }
    return stamp;
}

void OutputTree::use_host_stamp(const HostStamp& stamp) {
    state_.host_stamp = stamp;
    state_.stamped = true;
}

OutputTree::OutputTree(const std::string& dest, ExactNames) : OutputTree(dest, nullptr) { state_.exact = true; }

OutputFailure OutputTree::make_link(const char* rel, const std::string& text, const HostStamp& stamp) {
    State& s = state_;
    host::remove_temp(s);
    const OutputFailure failure = resolve_target(s, rel, true);
    s.rel.clear();
    if (failure != OutputFailure::none) return failure;
    if (s.target.kind == TargetKind::directory) return OutputFailure::directory_in_way;
    s.error = 0;
    return host::make_link_at(s, text, stamp);
}

OutputFailure OutputTree::stamp_directory(const char* rel, const HostStamp& stamp) {
    State& s = state_;
    s.rel.clear();
    std::string last, name;
    const OutputFailure failure = open_directories(s, rel, false, last);
    if (failure != OutputFailure::none || s.dir_fd < 0) return failure;
    host::Entry entry;
    if (last.empty() || !find_name(s, s.dir_fd, last, name, entry)) return OutputFailure::none;
    if (entry.kind == host::EntryKind::link) return OutputFailure::link_in_path;
    if (entry.kind != host::EntryKind::directory) return OutputFailure::file_in_path;
    return host::stamp_directory_at(s, name, stamp);
}

OutputFailure OutputTree::make_directory(const char* rel, std::uint8_t attributes, bool& made) {
    State& s = state_;
    made = false;
    s.rel.clear();
    std::string last, name;
    OutputFailure failure = open_directories(s, rel, true, last);
    if (failure != OutputFailure::none) return failure;
    if (last.empty() || last == ".") return OutputFailure::none;
    host::Entry entry;
    if (find_name(s, s.dir_fd, last, name, entry))
        return entry.kind == host::EntryKind::link        ? OutputFailure::link_in_path
               : entry.kind != host::EntryKind::directory ? OutputFailure::file_in_path
                                                          : OutputFailure::none;
    if (s.error != host::not_found) return OutputFailure::host_refused;
    if (!host::make_directory_at(s.dir_fd, name)) {
        s.error = host::last_error();
        return host::name_taken(s.error) ? OutputFailure::none : OutputFailure::host_refused;
    }
    host::note_made(s, name);
    made = true;
    if (host::set_new_directory_attributes(s.dir_fd, name, attributes, s.error)) return OutputFailure::none;
    return OutputFailure::host_refused;
}

std::string OutputTree::error_text() const { return host::error_text(state_.error); }

std::string output_failure_text(OutputFailure failure, const OutputTree& tree) {
    switch (failure) {
    case OutputFailure::link_in_path: return "a symbolic link stands in its path";
    case OutputFailure::file_in_path: return "a file stands where a directory is needed";
    case OutputFailure::directory_in_way: return "a directory stands at its name";
    case OutputFailure::read_only: return "the file there is read-only";
    default: return tree.error_text();
    }
}

}  // namespace dos
