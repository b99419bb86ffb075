#include "results/split_reading.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/results.h"
#include "files/file_service.h"
#include "runtime/platform.h"

namespace hemquiz::results {
namespace {

// Threads besides the main one: more gain little, as the kernel's copying of the file then
// takes as long as the taking apart.
constexpr unsigned kMostThreads = 4;
// How far past a stretch's start the block that begins its reading is looked for: a block is
// some 400 bytes long, so one begins within the first 500 bytes of a stretch unless lines there
// are skipped (and the stretch is then read in one with the one before).
constexpr std::size_t kFarthestSearch = 8192;
// A name line that is kept (with its CR and LF) and the heading's line after it.
constexpr std::size_t kLook = kMaxKeptLine + 2 + kReportHeading.size() + 2;
// Stretches read ahead of the one handed on next, for each thread that reads: their runs' rows
// or figures wait there, which is little beside the stretches' bytes.
constexpr std::size_t kSlotsPerTaker = 3;

unsigned threads_for(const SplitShape& shape) {
    if (shape.threads > 0) return shape.threads;
    return std::min(platform::usable_processors() - 1, kMostThreads);
}

// The stretches of a file: stretch k is [k * size, (k + 1) * size), the last one runs to the end.
struct Stretches {
    off_t file_size = 0;
    off_t size = 0;
    std::size_t count = 0;
    // How far past its nominal start a stretch's first block is looked for.
    std::size_t search = 0;

    bool last(std::size_t k) const { return k + 1 == count; }
    off_t nominal_start(std::size_t k) const { return static_cast<off_t>(k) * size; }
    // The bytes a stretch's thread reads: from the byte before its start (which tells whether its
    // start begins a line) to past the next stretch's start, as far as the look for the block that
    // begins the next stretch goes.
    off_t read_from(std::size_t k) const { return k == 0 ? 0 : nominal_start(k) - 1; }
    off_t read_to(std::size_t k) const {
        if (last(k)) return file_size;
        return std::min<off_t>(file_size,
                               nominal_start(k + 1) + static_cast<off_t>(search + kLook));
    }
    // The last stretch is the longest: less than twice the size, and the byte before it.
    std::size_t most_bytes() const { return static_cast<std::size_t>(2 * size) + 1; }
};

Stretches stretches_of(off_t file_size, std::size_t stretch) {
    Stretches s;
    s.file_size = file_size;
    s.size = static_cast<off_t>(std::max(stretch, kSmallestStretch));
    s.count = static_cast<std::size_t>(file_size / s.size);
    // The last stretch, at least `size` long, keeps the file's last kEndMarkTail bytes whole, and
    // the search stays far from the next stretch's start.
    s.search = std::min(static_cast<std::size_t>(s.size) / 4, kFarthestSearch);
    return s;
}

// Room for `size` bytes, left as it is: memory that is never written to is never the program's.
std::unique_ptr<char[]> room_for(std::size_t size) {
    return std::unique_ptr<char[]>(new char[size]);
}

// The bytes of the file from `from`, as one thread read them.
struct Bytes {
    std::unique_ptr<char[]> buffer;
    off_t from = 0;
    std::size_t held = 0;

    off_t held_end() const { return from + static_cast<off_t>(held); }
    std::string_view between(off_t first, off_t last) const {
        return {buffer.get() + (first - from), static_cast<std::size_t>(last - first)};
    }
};

// What was found in one stretch, from its reading to its handing on.
struct Slot {
    enum class State { Free, Taken, Done };
    State state = State::Free;
    std::size_t index = 0;
    int error = 0;
    bool short_read = false;      // the file ended early (it shrank since its size was taken)
    off_t held_end = 0;           // the end of what there was then
    std::optional<off_t> start;   // where its reading began; none: no block begins near its start
    off_t end = 0;                // where its reading stopped
    bool joins = false;           // `end` is where the next stretch's reading begins
    bool between_blocks = false;  // the reading stopped between blocks
    std::uint64_t lines = 0;      // the lines it read
    std::vector<SkippedLines> skipped;  // numbered from the stretch's start
    bool line_feeds_alone = false;
    std::unique_ptr<RunGatherer> gatherer;
};

// The first line that a block could begin with in [at, at + search): the line after it is the
// heading's. Only the bytes [at - 1, at + search + kLook) are looked at, which both stretches
// around `at` hold, so that both find the same.
std::optional<off_t> block_start_near(const Bytes& held, off_t at, std::size_t search,
                                      off_t file_size) {
    const off_t look_end = std::min<off_t>(file_size, at + static_cast<off_t>(search + kLook));
    const std::string_view bytes = held.between(at - 1, look_end);
    const std::size_t search_end = std::min(search + 1, bytes.size());
    // Positions in `bytes`, which begins one byte before `at`.
    std::size_t line = 1;
    if (bytes[0] != '\n') {
        const std::size_t lf = bytes.find('\n', 1);
        if (lf == std::string_view::npos) return std::nullopt;
        line = lf + 1;
    }
    while (line < search_end) {
        const std::size_t lf = bytes.find('\n', line);
        if (lf == std::string_view::npos) return std::nullopt;
        if (lf - line <= kMaxKeptLine + 1) {
            const std::string_view next = bytes.substr(lf + 1);
            if (next.starts_with(kReportHeading)) {
                const std::string_view after = next.substr(kReportHeading.size());
                if (after.starts_with("\r\n") || after.starts_with("\n")) {
                    return at - 1 + static_cast<off_t>(line);
                }
            }
        }
        line = lf + 1;
    }
    return std::nullopt;
}

// The runs of a stretch go to its gatherer, its skipped lines into its list.
class StretchSink : public BlockSink {
  public:
    Slot* slot = nullptr;
    void run_found(const RunRecord& run) override {
        slot->line_feeds_alone = slot->line_feeds_alone || run.line_feeds_alone;
        slot->gatherer->gather(run);
    }
    void lines_skipped(const SkippedLines& skipped) override { slot->skipped.push_back(skipped); }
};

// What is read in one goes to the reading's sink, except while what a stretch already handed on is
// read again.
class FollowingSink : public BlockSink {
  public:
    SplitSink* sink = nullptr;
    bool muted = false;
    void run_found(const RunRecord& run) override {
        if (!muted) sink->run_found(run);
    }
    void lines_skipped(const SkippedLines& skipped) override {
        if (!muted) sink->lines_skipped(skipped);
    }
};

// What one thread reads stretches with: its bytes, and a reader.
struct StretchTaker {
    explicit StretchTaker(std::size_t most_bytes) : bytes{room_for(most_bytes)} {}
    Bytes bytes;
    StretchSink sink;
    BlockReader reader{sink};
};

// The `wanted` bytes from `from`, fewer where the file ends first: 0 or the errno.
int read_fully(int fd, Bytes& bytes, off_t from, std::size_t wanted) {
    bytes.from = from;
    const ssize_t got = read_at(fd, bytes.buffer.get(), wanted, from);
    bytes.held = got < 0 ? 0 : static_cast<std::size_t>(got);
    return got < 0 ? errno : 0;
}

}  // namespace

// The threads, the slots and the readers, kept from one reading of the file to the next.
//
// Every thread, the main one too, takes the next stretch, reads it and takes it apart. The thread
// that finishes the stretch to be handed on next hands it on, and the ones after it that are done
// too: nobody waits for another unless the slots are all taken. A thread that waits says so, and
// is woken only when half the slots are free again: a wake-up costs more than a stretch.
class StretchReading::Pool {
  public:
    Pool(int fd, off_t size, const SplitShape& shape)
        : fd_(fd),
          stretches_(stretches_of(size, shape.stretch)),
          in_one_bytes_{room_for(stretches_.most_bytes())} {
        const unsigned threads = threads_for(shape);
        for (unsigned i = 0; i <= threads; ++i) {
            takers_.push_back(std::make_unique<StretchTaker>(stretches_.most_bytes()));
        }
        slots_.resize(kSlotsPerTaker * takers_.size());
        try {
            for (unsigned i = 1; i <= threads; ++i) {
                workers_.emplace_back([this, i] { work(*takers_[i]); });
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for (the user's processes at their limit): those there are
            // do the work, and with none the file is read in one.
        }
    }
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    bool started() const { return !workers_.empty(); }

    SplitOutcome read(SplitSink& sink) {
        sink_ = &sink;
        following_sink_.sink = &sink;
        at_ = 0;
        lines_ = 0;
        in_one_ = false;
        for (Slot& slot : slots_) slot.gatherer = sink.make_gatherer();
        std::unique_lock<std::mutex> lock(mutex_);
        for (Slot& slot : slots_) slot.state = Slot::State::Free;
        next_ = 0;
        handed_on_ = 0;
        taken_ = 0;
        over_ = false;
        error_ = 0;
        active_ = true;
        changed_.notify_all();
        take_until_over(lock, *takers_[0]);
        // The stretches still being read when the reading ended early are waited for: their
        // gatherers are the sink's.
        wait(lock, [this] { return taken_ == 0; });
        active_ = false;
        const int error = error_;
        lock.unlock();
        for (Slot& slot : slots_) slot.gatherer.reset();
        return {true, error};
    }

  private:
    int fd_;
    Stretches stretches_;
    std::vector<std::unique_ptr<StretchTaker>> takers_;  // the main thread's first
    std::vector<Slot> slots_;

    // The handing on, done by one thread at a time (the one that holds the turn): the file is
    // handed on up to `at_`. Unless following_ holds the reading there (the file is read in one
    // from some point), the reading stops between blocks there, after lines_.
    SplitSink* sink_ = nullptr;
    off_t at_ = 0;
    std::uint64_t lines_ = 0;
    bool in_one_ = false;
    FollowingSink following_sink_;
    BlockReader following_{following_sink_};
    Bytes in_one_bytes_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool active_ = false;        // a reading goes on
    std::size_t next_ = 0;       // the next stretch to take
    std::size_t handed_on_ = 0;  // the stretches handed on
    std::size_t taken_ = 0;      // the stretches being read
    bool turn_taken_ = false;    // a thread is handing on
    bool over_ = false;          // all handed on, or the reading failed
    int error_ = 0;
    unsigned waiting_ = 0;  // threads asleep in wait()
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // started last, when all the above is there

    Slot& slot_for(std::size_t k) { return slots_[k % slots_.size()]; }

    // Under the lock, as what follows too.
    bool can_take() const {
        return active_ && !over_ && next_ < stretches_.count && next_ - handed_on_ < slots_.size();
    }

    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        while (!ready()) {
            ++waiting_;
            changed_.wait(lock);
            --waiting_;
        }
    }

    // A thread's loop, from one reading to the next, until the pool stops.
    void work(StretchTaker& taker) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wait(lock, [this] { return stopping_ || can_take(); });
            if (stopping_) return;
            take_and_read(lock, taker);
        }
    }

    // The main thread's part in a reading: it takes stretches too, until all are handed on.
    void take_until_over(std::unique_lock<std::mutex>& lock, StretchTaker& taker) {
        for (;;) {
            wait(lock, [this] { return over_ || can_take(); });
            if (over_) return;
            take_and_read(lock, taker);
        }
    }

    // Takes the next stretch and reads it, the lock let go meanwhile; then hands on what can be.
    void take_and_read(std::unique_lock<std::mutex>& lock, StretchTaker& taker) {
        const std::size_t k = next_++;
        Slot& slot = slot_for(k);
        slot.state = Slot::State::Taken;
        slot.index = k;
        ++taken_;
        lock.unlock();
        read_stretch(k, slot, taker);
        lock.lock();
        slot.state = Slot::State::Done;
        --taken_;
        if (over_ && taken_ == 0) changed_.notify_all();
        if (!turn_taken_ && handed_on_ == k) hand_on_in_turn(lock);
    }

    void hand_on_in_turn(std::unique_lock<std::mutex>& lock) {
        turn_taken_ = true;
        while (!over_ && handed_on_ < stretches_.count &&
               slot_for(handed_on_).state == Slot::State::Done) {
            const std::size_t k = handed_on_;
            Slot& slot = slot_for(k);
            lock.unlock();
            const int error = hand_on(k, slot);
            const bool ended = error != 0 || ended_at(k, slot);
            lock.lock();
            slot.state = Slot::State::Free;
            ++handed_on_;
            if (ended) {
                over_ = true;
                error_ = error;
                changed_.notify_all();
            } else if (waiting_ > 0 && next_ < stretches_.count &&
                       next_ - handed_on_ <= slots_.size() / 2) {
                // Threads asleep while stretches are left wait for slots: half are free.
                changed_.notify_all();
            }
        }
        turn_taken_ = false;
    }

    bool ended_at(std::size_t k, const Slot& slot) const {
        return stretches_.last(k) || slot.short_read;
    }

    void read_stretch(std::size_t k, Slot& slot, StretchTaker& taker) const {
        slot.skipped.clear();
        slot.line_feeds_alone = false;
        slot.start.reset();
        slot.lines = 0;
        slot.between_blocks = false;
        const off_t from = stretches_.read_from(k);
        const auto wanted = static_cast<std::size_t>(stretches_.read_to(k) - from);
        Bytes& bytes = taker.bytes;
        slot.error = read_fully(fd_, bytes, from, wanted);
        slot.short_read = bytes.held < wanted;
        slot.held_end = bytes.held_end();
        if (slot.error != 0 || slot.short_read) return;
        const off_t start = stretches_.nominal_start(k);
        slot.start = k == 0
                         ? std::optional<off_t>(0)
                         : block_start_near(bytes, start, stretches_.search, stretches_.file_size);
        if (stretches_.last(k)) {
            slot.end = stretches_.file_size;
            slot.joins = false;
        } else {
            const off_t next = stretches_.nominal_start(k + 1);
            const std::optional<off_t> next_start =
                block_start_near(bytes, next, stretches_.search, stretches_.file_size);
            slot.joins = next_start.has_value();
            slot.end = next_start.value_or(next);
        }
        if (!slot.start) return;
        taker.sink.slot = &slot;
        BlockReader& reader = taker.reader;
        reader.restart(0);
        const std::string_view stretch = bytes.between(*slot.start, slot.end);
        if (stretches_.last(k)) {
            reader.feed(stretch);
            reader.finish();
        } else {
            reader.feed_settled(stretch);
        }
        slot.between_blocks = reader.between_blocks();
        slot.lines = reader.lines_read();
    }

    // Stretch k: what was found in it, handed on where its reading began where the reading of the
    // file stands; read in one otherwise. 0 or a read's errno.
    int hand_on(std::size_t k, Slot& slot) {
        if (slot.error != 0) return slot.error;
        if (slot.short_read) {
            // The file ends early: the rest is read in one, to the end of what there is.
            slot.gatherer->drop();
            return read_in_one(at_, std::max(at_, slot.held_end), true);
        }
        if (in_one_ && following_.between_blocks() && slot.start == at_) {
            lines_ = following_.lines_read();
            in_one_ = false;
        }
        if (in_one_ || slot.start != at_) {
            // The reading of the file does not stand where the stretch's began: the stretch is
            // read in one from where it stands.
            slot.gatherer->drop();
            const int error = read_in_one(at_, slot.end, stretches_.last(k));
            at_ = slot.end;
            return error;
        }
        hand_on_found(slot);
        if (stretches_.last(k)) return 0;
        if (slot.between_blocks && slot.joins) {
            lines_ += slot.lines;
            at_ = slot.end;
            return 0;
        }
        // The stretch's reading did not stop between blocks where the next one begins: from its
        // start it is read again in one (what it found is handed on already), and then on.
        start_in_one();
        following_sink_.muted = true;
        const int error = read_in_one(*slot.start, slot.end, false);
        following_sink_.muted = false;
        at_ = slot.end;
        return error;
    }

    void start_in_one() {
        if (in_one_) return;
        following_.restart(lines_);
        in_one_ = true;
    }

    // The bytes from `from` to `to` read again and fed to following_; to the file's end, which
    // the reading then reaches.
    int read_in_one(off_t from, off_t to, bool to_the_end) {
        start_in_one();
        const int error = read_fully(fd_, in_one_bytes_, from,
                                     static_cast<std::size_t>(std::max<off_t>(to - from, 0)));
        if (error != 0) return error;
        const std::string_view bytes = in_one_bytes_.between(from, in_one_bytes_.held_end());
        if (to_the_end) {
            following_.feed(bytes);
            following_.finish();
        } else {
            following_.feed_settled(bytes);
        }
        return 0;
    }

    void hand_on_found(Slot& slot) {
        for (SkippedLines skipped : slot.skipped) {
            skipped.first += lines_;
            skipped.last += lines_;
            sink_->lines_skipped(skipped);
        }
        slot.gatherer->hand_on();
        if (slot.line_feeds_alone) sink_->saw_line_feeds_alone();
    }
};

StretchReading::StretchReading(int fd, off_t size, const SplitShape& shape)
    : fd_(fd), size_(size), shape_(shape) {}
StretchReading::~StretchReading() = default;

SplitOutcome StretchReading::read(SplitSink& sink) {
    if (!pool_) pool_ = std::make_unique<Pool>(fd_, size_, shape_);
    if (!pool_->started()) return {};
    return pool_->read(sink);
}

bool worth_splitting(off_t size, const SplitShape& shape) {
    return stretches_of(size, shape.stretch).count >= 2 && threads_for(shape) > 0;
}

}  // namespace hemquiz::results
