// Named enumeration values (unit "util/util"): a class T derives from Enumoid<T> and defines its
// values as static members; each value takes the next number of T's own counter when it is
// built, so the numbers follow the order in which T builds its values.
#pragma once

#include <quelha/export.h>

#include <stdint.h>

#include <string>
#include <utility>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

template <class T>
class QUELHA_EXPORT Enumoid {
  public:
    Enumoid(const Enumoid& other) = default;
    Enumoid& operator=(const Enumoid& other) = default;
    virtual ~Enumoid() = default;

    // Exchanges name and number with the other value.
    virtual void swap(Enumoid& other) {
        std::swap(name_, other.name_);
        std::swap(number_, other.number_);
    }

    const std::string& name() const { return name_; }
    int32_t number() const { return number_; }

    // Two values are the same when their numbers are.
    bool operator==(const Enumoid& other) const { return number_ == other.number_; }
    bool operator!=(const Enumoid& other) const { return number_ != other.number_; }

  protected:
    // A new named value of T: it takes the counter's number and advances it.
    explicit Enumoid(const std::string& name) : name_(name), number_(get_number()++) {}

  private:
    // T's counter of built values, from 0.
    static int32_t& get_number() {
        static int32_t counter = 0;
        return counter;
    }

    std::string name_;
    int32_t number_;
};

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
