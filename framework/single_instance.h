// Single instance over the session bus: the first process owns a well-known bus name and serves
// ExecuteCallback(as argv, s cwd); a later process hands its argument list and working directory to
// it and then ends with exit status 0.
//
// Bus contract: name "io.quorin.vexo.SingleInstance", object "/io/quorin/vexo/SingleInstance",
// interface "org.SingleInstance.DBus", method ExecuteCallback(as argv, s cwd) → ().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::fw {

// Called on the facility's own thread ("vexo-single-instance") for each later launch, with that
// process's argument list (its program path first) and working directory. The texts are only
// data: nothing here runs them or resolves them as paths.
using SecondInstanceCallback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

struct SingleInstanceOptions {
    std::string bus_name = "io.quorin.vexo.SingleInstance";
    std::string object_path = "/io/quorin/vexo/SingleInstance";
};

class SingleInstance {
public:
    enum class Role {
        primary,    // this process owns the name and serves later launches
        forwarded,  // another process owns it and has taken our arguments: exit with status 0
    };

    // Tries to own the name on the session bus (without queueing). On success the returned object
    // serves the method until it is destroyed, which releases the name. When the name is taken,
    // `argv` and the current working directory are handed to the owner and the role is forwarded.
    static Result<std::unique_ptr<SingleInstance>, std::string> acquire(std::vector<std::string> argv,
                                                                        SecondInstanceCallback callback,
                                                                        SingleInstanceOptions options = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }

private:
    struct Served;
    explicit SingleInstance(Role role);

    Role role_;
    std::unique_ptr<Served> served_;
};

}  // namespace vexo::fw
