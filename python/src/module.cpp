// vak._vak: the compiled part of the Python package vak, a thin layer over
// libvak's public header (vak/vak.hpp) and nothing else of the program.
// The package's Python part (python/vak/__init__.py) gives the zipfile-like
// surface; this part opens, walks, reads, tests, extracts and creates.
//
// The interpreter lock is released for every library call that reads,
// decodes, packs or writes; the progress callbacks and the reads of a
// Python file object take it back for as long as they run, and so do the
// checks for signals (Ctrl-C) between entries and between the bursts of a
// whole read. A library object is used by one thread at a time, so each
// Archive and Writer has a mutex, taken only once the interpreter lock is
// released (a thread waiting for the mutex never holds the interpreter
// lock that a progress callback of the thread inside the call needs).
//
// Untrusted input: the archives read (the library checks their records),
// and the names and data handed in from Python. Names cross the boundary
// as bytes: host names need not be UTF-8, so they come back as str decoded
// with surrogateescape, as os.fsdecode gives them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vak/vak.hpp"

namespace py = pybind11;

namespace {

py::str decoded(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

const char* status_name(vak::Status s) {
    switch (s) {
    case vak::Status::ok: return "ok";
    case vak::Status::bad_archive: return "bad_archive";
    case vak::Status::crc_error: return "crc_error";
    case vak::Status::io_error: return "io_error";
    case vak::Status::not_found: return "not_found";
    case vak::Status::unsafe_path: return "unsafe_path";
    case vak::Status::cancelled: return "cancelled";
    case vak::Status::unsupported: return "unsupported";
    case vak::Status::usage: return "usage";
    }
    return "unknown";
}

const char* kind_name(vak::Kind k) {
    switch (k) {
    case vak::Kind::file: return "file";
    case vak::Kind::directory: return "directory";
    case vak::Kind::link: return "link";
    case vak::Kind::label: return "label";
    }
    return "file";
}

// Raises the Python exception of the package's error module
// (vak._types) that stands for the library's error.
void raise_error(const vak::Error& e) {
    py::object errors = py::module_::import("vak._types");
    py::object error = errors.attr("_from_library")(status_name(e.status()), decoded(e.what()),
                                                    decoded(e.entry()), e.exit_code());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// What a progress callback raised, kept (with the interpreter lock) until
// the library call has ended and then raised in its place.
struct CallbackFailure {
    std::optional<py::error_already_set> error;
};

// A Python callable held so that copies of the library's std::function,
// wherever the library makes or drops them, never touch its reference
// count without the interpreter lock.
std::shared_ptr<py::object> held_callable(py::object callable) {
    return std::shared_ptr<py::object>(new py::object(std::move(callable)), [](py::object* o) {
        py::gil_scoped_acquire gil;
        delete o;
    });
}

// Whether a signal (Ctrl-C) came while the library worked: its handler
// runs now, and what it raised (KeyboardInterrupt) is kept to be raised
// once the call has ended. Called with the interpreter lock taken.
bool signalled(CallbackFailure& failure) {
    if (PyErr_CheckSignals() == 0) return false;
    failure.error.emplace();  // fetches the error the handler raised
    return true;
}

// The library's progress callback: with the interpreter lock taken, it
// runs the signal handlers, so that Ctrl-C cancels a long call, and then
// the Python callable, if any; False from the callable, or an exception
// from either, cancels the call (the exception is raised once it has
// ended).
vak::ProgressCallback progress_of(const py::object& callable, const std::shared_ptr<CallbackFailure>& failure) {
    std::shared_ptr<py::object> held = callable.is_none() ? nullptr : held_callable(callable);
    return [held, failure](const vak::Progress& p) -> bool {
        py::gil_scoped_acquire gil;
        if (failure->error || signalled(*failure)) return false;
        if (!held) return true;
        try {
            py::object info = py::module_::import("vak._types").attr("Progress")(
                p.done_bytes, p.total_bytes, p.done_entries, p.total_entries,
                p.entry ? py::object(decoded(*p.entry)) : py::object(py::none()));
            py::object answer = (*held)(info);
            return !(answer.is(py::bool_(false)));
        } catch (py::error_already_set& e) {
            failure->error.emplace(std::move(e));
            return false;
        }
    };
}

// Runs a library call with the interpreter lock released and the object's
// mutex taken; an exception a callback raised comes out in place of the
// library's cancellation.
template <class Call>
auto unlocked(std::mutex* m, const std::shared_ptr<CallbackFailure>& failure, Call&& call) {
    using Value = decltype(call());
    std::optional<vak::Error> library_error;
    std::optional<std::conditional_t<std::is_void_v<Value>, int, Value>> value;
    {
        py::gil_scoped_release release;
        std::unique_lock<std::mutex> lock;
        if (m) lock = std::unique_lock<std::mutex>(*m);
        try {
            if constexpr (std::is_void_v<Value>) {
                call();
                value.emplace(0);
            } else {
                value.emplace(call());
            }
        } catch (const vak::Error& e) {
            library_error.emplace(e);
        }
    }
    if (failure && failure->error) {
        py::error_already_set e = std::move(*failure->error);
        failure->error.reset();
        throw e;
    }
    if (library_error) throw *library_error;
    if constexpr (!std::is_void_v<Value>) return std::move(*value);
}

// An open archive. The handle and each entry stream hold it, so an archive
// closed (or one closed by another thread) while a call or a stream is
// still using it goes only when the last of them does.
struct OpenArchive {
    explicit OpenArchive(vak::Archive a) : archive(std::move(a)) {}
    std::mutex mutex;
    vak::Archive archive;
};

// Drops a library object's last reference without the interpreter lock
// when the thread holds it: its destructor may wait for the object's mutex
// or do work (remove a spooled file, write an archive).
template <class Held>
void release_unlocked(Held& held) {
    if (!held) return;
    if (PyGILState_Check()) {
        py::gil_scoped_release release;
        held.reset();
    } else {
        held.reset();
    }
}

// Archive bytes from a Python file object, for the library to spool: the
// file's readinto (or read) is called with the interpreter lock taken; an
// exception it raises ends the stream and is raised in place of the
// library's complaint about the short archive.
class PythonInput : public vak::InputStream {
public:
    PythonInput(py::object file, std::shared_ptr<CallbackFailure> failure)
        : file_(std::move(file)), failure_(std::move(failure)) {}
    std::size_t read(void* out, std::size_t n) override {
        py::gil_scoped_acquire gil;
        if (failure_->error) return 0;
        try {
            if (py::hasattr(file_, "readinto")) {
                py::memoryview view = py::memoryview::from_memory(out, static_cast<py::ssize_t>(n));
                py::object got = file_.attr("readinto")(view);
                if (got.is_none()) throw py::value_error("the archive's file object is non-blocking and has no data");
                const auto count = got.cast<std::size_t>();
                return count <= n ? count : 0;
            }
            py::object got = file_.attr("read")(n);
            if (!PyBytes_Check(got.ptr())) throw py::type_error("the archive's file object must be opened in binary mode");
            const std::string_view bytes = got.cast<std::string_view>();
            const std::size_t count = bytes.size() <= n ? bytes.size() : n;
            std::memcpy(out, bytes.data(), count);
            return count;
        } catch (py::error_already_set& e) {
            failure_->error.emplace(std::move(e));
            return 0;
        }
    }

private:
    py::object file_;
    std::shared_ptr<CallbackFailure> failure_;
};

vak::ReadOptions read_options(unsigned threads, bool exact_host, const py::object& progress,
                              const std::shared_ptr<CallbackFailure>& failure) {
    vak::ReadOptions o;
    o.threads = threads;
    o.exact_host = exact_host;
    o.progress = progress_of(progress, failure);
    return o;
}

py::tuple result_tuple(const vak::Archive::Result& r) {
    py::list messages, failed;
    for (const std::string& m : r.messages) messages.append(decoded(m));
    for (const std::string& f : r.failed) failed.append(decoded(f));
    return py::make_tuple(r.entries, r.errors, messages, failed);
}

// Whether a buffer's items lie one after the other (C order).
bool contiguous(const py::buffer_info& view) {
    py::ssize_t expected = view.itemsize;
    for (py::ssize_t d = view.ndim; d-- > 0;) {
        if (view.shape[d] > 1 && view.strides[d] != expected) return false;
        expected *= view.shape[d];
    }
    return true;
}

// One entry's data as a stream; read by the package's raw file object.
class EntryReader {
public:
    EntryReader(std::shared_ptr<OpenArchive> archive, std::unique_ptr<vak::EntryStream> stream)
        : archive_(std::move(archive)), stream_(std::move(stream)) {}
    EntryReader(EntryReader&&) = default;
    ~EntryReader() { close(); }

    std::size_t readinto(const py::buffer& target) {
        py::buffer_info view = target.request(true);
        if (view.itemsize != 1 || !contiguous(view))
            throw py::type_error("readinto needs a contiguous writable byte buffer");
        if (!stream_) throw py::value_error("I/O operation on a closed entry");
        void* out = view.ptr;
        const auto n = static_cast<std::size_t>(view.size);
        vak::EntryStream& stream = *stream_;
        return unlocked(&archive_->mutex, nullptr, [&] { return stream.read(out, n); });
    }

    // The stream goes first, under the archive's mutex, then the archive
    // if this was its last holder.
    void close() {
        if (!stream_) return;
        std::unique_ptr<vak::EntryStream> going = std::move(stream_);
        auto drop = [&] {
            std::lock_guard<std::mutex> lock(archive_->mutex);
            going.reset();
        };
        if (PyGILState_Check()) {
            py::gil_scoped_release release;
            drop();
        } else {
            drop();
        }
        release_unlocked(archive_);
    }

private:
    std::shared_ptr<OpenArchive> archive_;
    std::unique_ptr<vak::EntryStream> stream_;
};

// A whole read starts with at most this much room, whatever size the
// entry's header claims, and grows by doubling; the look past the end
// reads at most a piece.
constexpr std::size_t READ_FIRST_MAX = std::size_t(64) << 20;
constexpr std::size_t READ_PIECE = std::size_t(64) << 10;
// The interpreter lock is taken back between bursts of a whole read, for
// the signal handlers (Ctrl-C).
constexpr std::size_t READ_BURST = std::size_t(8) << 20;
static_assert(READ_PIECE <= READ_FIRST_MAX, "the look past the end fits in the first room");
static_assert(READ_BURST <= READ_FIRST_MAX, "a burst fits in the first room");

class ArchiveHandle {
public:
    static ArchiveHandle open_path(const std::string& path, unsigned threads, bool exact_host, const py::object& progress) {
        auto failure = std::make_shared<CallbackFailure>();
        const vak::ReadOptions options = read_options(threads, exact_host, progress, failure);
        return ArchiveHandle(unlocked(nullptr, failure, [&] { return vak::Archive::open(path, options); }));
    }

    static ArchiveHandle open_file(py::object file, unsigned threads, bool exact_host, const py::object& progress) {
        auto failure = std::make_shared<CallbackFailure>();
        const vak::ReadOptions options = read_options(threads, exact_host, progress, failure);
        PythonInput input(std::move(file), failure);
        return ArchiveHandle(unlocked(nullptr, failure, [&] { return vak::Archive::open(input, options); }));
    }

    ArchiveHandle(ArchiveHandle&&) = default;
    ~ArchiveHandle() { release_unlocked(archive_); }

    // Each entry as a tuple, in the order the package's info object takes.
    // The list is fixed once the archive is open, so it is read without
    // the mutex.
    py::list entries() {
        auto a = open();
        py::list out;
        for (const vak::Entry& e : a->archive.entries()) {
            out.append(py::make_tuple(e.index, decoded(e.name), decoded(e.host_name), kind_name(e.kind), e.size,
                                      e.packed_size, e.method, e.crc, e.mtime_sec, e.mtime_nsec, e.dos_date,
                                      e.dos_time, e.attributes, e.mode, decoded(e.link_target)));
        }
        return out;
    }

    std::optional<std::size_t> find(const std::string& name) {
        auto a = open();
        const vak::Entry* e = a->archive.find(name);
        if (!e) return std::nullopt;
        return e->index;
    }

    // Under the mutex: the envelope is checked when first asked, while
    // another thread may be reading.
    py::str comment() {
        auto a = open();
        return decoded(unlocked(&a->mutex, nullptr, [&] { return a->archive.comment(); }));
    }
    py::str label() {
        auto a = open();
        return decoded(unlocked(&a->mutex, nullptr, [&] { return a->archive.label(); }));
    }
    const char* envelope() {
        auto a = open();
        switch (unlocked(&a->mutex, nullptr, [&] { return a->archive.envelope(); })) {
        case vak::Archive::Envelope::none: return "none";
        case vak::Archive::Envelope::verified: return "verified";
        case vak::Archive::Envelope::damaged: return "damaged";
        case vak::Archive::Envelope::unverifiable: return "unverifiable";
        case vak::Archive::Envelope::unknown: break;
        }
        return "unknown";
    }

    // The entry's data read straight into the bytes object returned (no
    // second copy), CRC checked at the end. The size the header claims is
    // untrusted: the object starts at most READ_FIRST_MAX bytes long and
    // grows as the data come.
    py::bytes read(std::size_t index) {
        auto a = open();
        const vak::Entry& e = entry(*a, index);
        auto stream = unlocked(&a->mutex, nullptr, [&] { return a->archive.open_entry(e); });
        std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(e.size, READ_FIRST_MAX));
        PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        if (!raw) throw py::error_already_set();
        py::object bytes = py::reinterpret_steal<py::object>(raw);
        std::size_t got = 0;
        std::vector<char> beyond;
        for (;;) {
            // Fill what the object holds, a burst at a time, then look for
            // more (the read that returns 0 is where the CRC is checked).
            char* out = PyBytes_AS_STRING(bytes.ptr());
            std::size_t more = 0;
            bool at_end = false;
            unlocked(&a->mutex, nullptr, [&] {
                const std::size_t burst_end = std::min(capacity, got + READ_BURST);
                while (got < burst_end) {
                    const std::size_t n = stream->read(out + got, burst_end - got);
                    if (n == 0) {
                        at_end = true;
                        return;
                    }
                    got += n;
                }
                if (got < capacity) return;
                beyond.resize(READ_PIECE);
                more = stream->read(beyond.data(), beyond.size());
                at_end = more == 0;
            });
            if (at_end) break;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C between bursts
            if (got < capacity) continue;
            raw = bytes.release().ptr();
            if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(std::max(capacity * 2, capacity + more))) != 0)
                throw py::error_already_set();
            bytes = py::reinterpret_steal<py::object>(raw);
            std::memcpy(PyBytes_AS_STRING(raw) + got, beyond.data(), more);
            got += more;
            capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(raw));
        }
        if (got != capacity) {
            raw = bytes.release().ptr();
            if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(got)) != 0) throw py::error_already_set();
            bytes = py::reinterpret_steal<py::object>(raw);
        }
        return py::reinterpret_steal<py::bytes>(bytes.release());
    }

    EntryReader open_entry(std::size_t index) {
        auto a = open();
        const vak::Entry& e = entry(*a, index);
        auto stream = unlocked(&a->mutex, nullptr, [&] { return a->archive.open_entry(e); });
        return EntryReader(std::move(a), std::move(stream));
    }

    // Every entry (indices None), or exactly the entries at the indices
    // given, whatever characters their names hold.
    py::tuple extract(const std::string& destination, const std::optional<std::vector<std::size_t>>& indices,
                      unsigned threads, bool overwrite_always, bool keep_paths, bool exact_host,
                      const py::object& progress) {
        auto a = open();
        auto failure = std::make_shared<CallbackFailure>();
        vak::ExtractOptions o;
        o.threads = threads;
        o.overwrite = overwrite_always ? vak::Overwrite::always : vak::Overwrite::if_newer;
        o.keep_paths = keep_paths;
        o.exact_host = exact_host;
        o.progress = progress_of(progress, failure);
        std::vector<const vak::Entry*> chosen;
        if (indices)
            for (std::size_t i : *indices) chosen.push_back(&entry(*a, i));
        return result_tuple(unlocked(&a->mutex, failure, [&] {
            return indices ? a->archive.extract_entries(destination, chosen, o) : a->archive.extract(destination, {}, o);
        }));
    }

    py::tuple test(unsigned threads, bool exact_host, const py::object& progress) {
        auto a = open();
        auto failure = std::make_shared<CallbackFailure>();
        const vak::ReadOptions o = read_options(threads, exact_host, progress, failure);
        return result_tuple(unlocked(&a->mutex, failure, [&] { return a->archive.test(o); }));
    }

    // The index of the first file or link entry whose data are damaged
    // (its stream, read to its end, fails the CRC check or cannot be
    // decoded), or None: every entry read once, with the interpreter lock
    // released for each.
    std::optional<std::size_t> first_damaged() {
        auto a = open();
        std::vector<char> buffer(READ_PIECE);
        for (const vak::Entry& e : a->archive.entries()) {
            if (e.kind != vak::Kind::file && e.kind != vak::Kind::link) continue;
            bool damaged = false;
            unlocked(&a->mutex, nullptr, [&] {
                try {
                    auto stream = a->archive.open_entry(e);
                    while (stream->read(buffer.data(), buffer.size()) != 0) {
                    }
                } catch (const vak::Error& error) {
                    if (error.status() != vak::Status::crc_error) throw;
                    damaged = true;
                }
            });
            if (damaged) return e.index;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C between entries
        }
        return std::nullopt;
    }

    void close() {
        std::shared_ptr<OpenArchive> going = std::move(archive_);
        release_unlocked(going);
    }

    bool closed() const { return !archive_; }

private:
    explicit ArchiveHandle(vak::Archive a) : archive_(std::make_shared<OpenArchive>(std::move(a))) {}

    // A reference of its own for the call, so that a close on another
    // thread meanwhile cannot take the archive away from under it.
    std::shared_ptr<OpenArchive> open() const {
        if (!archive_) throw py::value_error("I/O operation on a closed archive");
        return archive_;
    }

    static const vak::Entry& entry(OpenArchive& a, std::size_t index) {
        const auto& all = a.archive.entries();
        if (index >= all.size()) throw py::index_error("no entry at that index");
        return all[index];
    }

    std::shared_ptr<OpenArchive> archive_;
};

// A new archive: the library's writer, used by one call at a time (its
// mutex is taken once the interpreter lock is released). It is closed
// only by close(); one discarded, dropped by the garbage collector or
// left by an exception is discarded, so that it writes nothing.
struct OpenWriter {
    explicit OpenWriter(vak::Writer w) : writer(std::move(w)) {}
    std::mutex mutex;
    vak::Writer writer;
    bool done = false;  // closed or discarded, under the mutex
};

class WriterHandle {
public:
    WriterHandle(const std::string& path, std::optional<int> method, int level, bool q_plus, bool keep_host,
                 bool store_directories, unsigned threads, const py::object& progress)
        : failure_(std::make_shared<CallbackFailure>()) {
        vak::CreateOptions o;
        o.method = method ? *method : -1;
        o.level = level;
        o.q_plus = q_plus;
        o.keep_host = keep_host;
        o.store_directories = store_directories;
        o.threads = threads;
        o.progress = progress_of(progress, failure_);
        writer_ = std::make_shared<OpenWriter>(unlocked(nullptr, failure_, [&] { return vak::Writer::create(path, o); }));
    }
    WriterHandle(WriterHandle&&) = default;
    ~WriterHandle() {
        try {
            discard();
        } catch (...) {
            // Nothing is written either way; a destructor reports nothing.
        }
    }

    void add(const std::string& path, const std::string& arcname, bool recursive) {
        auto w = open();
        unlocked(&w->mutex, failure_, [&] {
            refuse_done(*w);
            w->writer.add(path, arcname, recursive);
        });
    }

    void add_data(const std::string& name, const py::buffer& data, std::int64_t mtime_sec) {
        auto w = open();
        py::buffer_info view = data.request();
        if (!contiguous(view)) throw py::type_error("the data must be a contiguous buffer");
        const void* bytes = view.ptr;
        const auto size = static_cast<std::size_t>(view.size * view.itemsize);
        unlocked(&w->mutex, failure_, [&] {
            refuse_done(*w);
            w->writer.add_data(name, bytes, size, mtime_sec);
        });
    }

    // Writes the archive; the writer takes no add after it, whatever the
    // outcome. A writer whose close failed is kept, and closing it again
    // fails again (the library throws the failure again): nothing was
    // written. A close after one that worked does nothing.
    void close() {
        std::shared_ptr<OpenWriter> w = writer_ ? take() : failed_;
        if (!w) return;
        try {
            unlocked(&w->mutex, failure_, [&] {
                w->done = true;
                w->writer.close();  // does nothing once written or discarded
            });
        } catch (...) {
            failed_ = w;
            throw;
        }
        release_unlocked(w);
    }

    // Abandons the archive: nothing is written (and a close that failed
    // is not raised again).
    void discard() {
        std::shared_ptr<OpenWriter> w = writer_ ? take() : std::move(failed_);
        if (!w) return;
        unlocked(&w->mutex, nullptr, [&] {
            if (w->done) return;
            w->done = true;
            w->writer.discard();
        });
        release_unlocked(w);
    }

    bool closed() const { return !writer_; }

private:
    // A reference of the call's own, so that a close on another thread
    // meanwhile cannot take the writer away from under it.
    std::shared_ptr<OpenWriter> open() const {
        if (!writer_) throw py::value_error("I/O operation on a closed archive writer");
        return writer_;
    }

    std::shared_ptr<OpenWriter> take() { return std::move(writer_); }

    // An add that waited for the mutex while another thread closed.
    static void refuse_done(const OpenWriter& w) {
        if (w.done) throw vak::Error(vak::Status::usage, "The archive is closed");
    }

    std::shared_ptr<CallbackFailure> failure_;
    std::shared_ptr<OpenWriter> writer_;
    std::shared_ptr<OpenWriter> failed_;  // closed, and the close failed
};

}  // namespace

PYBIND11_MODULE(_vak, m) {
    m.doc() = "The compiled part of the vak package: libvak's archives, entries and writers.";
    m.attr("library_version") = vak::version();
    m.attr("VERSION") = py::make_tuple(VAK_VERSION_MAJOR, VAK_VERSION_MINOR, VAK_VERSION_PATCH);

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vak::Error& e) {
            raise_error(e);
        }
    });

    py::class_<EntryReader>(m, "EntryReader")
        .def("readinto", &EntryReader::readinto, py::arg("buffer"))
        .def("close", &EntryReader::close);

    py::class_<ArchiveHandle>(m, "Archive")
        .def_static("open_path", &ArchiveHandle::open_path, py::arg("path"), py::arg("threads"),
                    py::arg("exact_host"), py::arg("progress"))
        .def_static("open_file", &ArchiveHandle::open_file, py::arg("file"), py::arg("threads"),
                    py::arg("exact_host"), py::arg("progress"))
        .def("entries", &ArchiveHandle::entries)
        .def("find", &ArchiveHandle::find, py::arg("name"))
        .def("comment", &ArchiveHandle::comment)
        .def("label", &ArchiveHandle::label)
        .def("envelope", &ArchiveHandle::envelope)
        .def("read", &ArchiveHandle::read, py::arg("index"))
        .def("open_entry", &ArchiveHandle::open_entry, py::arg("index"))
        .def("extract", &ArchiveHandle::extract, py::arg("destination"), py::arg("indices"), py::arg("threads"),
             py::arg("overwrite_always"), py::arg("keep_paths"), py::arg("exact_host"), py::arg("progress"))
        .def("test", &ArchiveHandle::test, py::arg("threads"), py::arg("exact_host"), py::arg("progress"))
        .def("first_damaged", &ArchiveHandle::first_damaged)
        .def("close", &ArchiveHandle::close)
        .def_property_readonly("closed", &ArchiveHandle::closed);

    py::class_<WriterHandle>(m, "Writer")
        .def(py::init<const std::string&, std::optional<int>, int, bool, bool, bool, unsigned, const py::object&>(),
             py::arg("path"), py::arg("method"), py::arg("level"), py::arg("q_plus"), py::arg("keep_host"),
             py::arg("store_directories"), py::arg("threads"), py::arg("progress"))
        .def("add", &WriterHandle::add, py::arg("path"), py::arg("arcname"), py::arg("recursive"))
        .def("add_data", &WriterHandle::add_data, py::arg("name"), py::arg("data"), py::arg("mtime_sec"))
        .def("close", &WriterHandle::close)
        .def("discard", &WriterHandle::discard)
        .def_property_readonly("closed", &WriterHandle::closed);
}
