/*
 * Swaps an in-memory appender into the "sdk" and "app" log4cpp categories for the object's
 * lifetime and hands back a copy of what was logged. The constructor saves each category's
 * priority and lowers it to DEBUG. The destructor detaches the appender and restores the saved
 * priorities by index, so both must walk Categories() in the same order. Appends and Records()
 * share one mutex, so logging threads and the test can run at once.
 */
#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <mutex>
#include <string>
#include <vector>

// Records everything written to the client's log categories ("sdk" and
// "app") while it exists, in the order written, with every level enabled.
class LogCapture {
public:
    struct Record {
        std::string category;
        log4cpp::Priority::Value priority;
        std::string message;
    };

    LogCapture()
    {
        for (log4cpp::Category *category : Categories()) {
            saved_.push_back(category->getPriority());
            category->setPriority(log4cpp::Priority::DEBUG);
            category->addAppender(appender_); // by reference: not owned by log4cpp
        }
    }

    // Removing the appender before it is destroyed keeps log4cpp from calling into a dead object.
    ~LogCapture()
    {
        size_t index = 0;
        for (log4cpp::Category *category : Categories()) {
            category->removeAppender(&appender_);
            category->setPriority(saved_[index++]);
        }
    }

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Returns a copy taken under the lock, so later appends do not change what the caller holds.
    std::vector<Record> Records() const
    {
        std::lock_guard<std::mutex> lock(appender_.mutex);
        return appender_.records;
    }

private:
    class Appender : public log4cpp::AppenderSkeleton {
    public:
        Appender() : AppenderSkeleton("hx-test-log-capture") {}
        void close() override {}
        bool requiresLayout() const override { return false; }
        void setLayout(log4cpp::Layout *) override {}

        mutable std::mutex mutex;
        std::vector<Record> records;

    protected:
        void _append(const log4cpp::LoggingEvent &event) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(Record{event.categoryName, event.priority, event.message});
        }
    };

    static std::vector<log4cpp::Category *> Categories()
    {
        return {&log4cpp::Category::getInstance("sdk"), &log4cpp::Category::getInstance("app")};
    }

    Appender appender_;
    std::vector<log4cpp::Priority::Value> saved_;
};

#endif // LOGCAPTURE_H
