// Single instance over the session bus: the first process owns a well-known bus name and serves
// ExecuteCallback(as argv, s cwd); a later process hands its argument list and working directory to
// it, with where the user was at its launch, and then ends with exit status 0.
//
// Bus contract: name "io.quorin.vexo.SingleInstance", object "/io/quorin/vexo/SingleInstance",
// interface "org.SingleInstance.DBus", method ExecuteCallback(as argv, s cwd) → (), and
// ExecuteCallbackAt(as argv, s cwd, a{sv} launch) → () with the launch's moment: "started-ms" (x,
// the boot clock), "active-window" (u) and "active-user-time" (u). A later process calls the second
// and falls back to the first when the running one does not know it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/active_client.h"
#include "framework/base/result.h"

namespace vexo::fw {

// Called on the facility's own thread ("vexo-single-instance") for each later launch, with that
// process's argument list (its program path first), working directory and launch moment (empty
// when it gave none). The texts are only data: nothing here runs them or resolves them as paths.
using SecondInstanceCallback =
    std::function<void(std::vector<std::string> argv, std::string cwd, LaunchMoment launch)>;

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
    // serves the methods until it is destroyed, which releases the name. When the name is taken,
    // `argv`, the current working directory and `launch` are handed to the owner and the role is
    // forwarded.
    static Result<std::unique_ptr<SingleInstance>, std::string> acquire(std::vector<std::string> argv,
                                                                        SecondInstanceCallback callback,
                                                                        SingleInstanceOptions options = {},
                                                                        LaunchMoment launch = {});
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
