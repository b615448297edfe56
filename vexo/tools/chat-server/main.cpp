// Prints "<base URL> <CA file>" once it listens, then takes one command per line of standard
// input until it closes: "text <content>" (replies with that content), "body <JSON>" (replies
// with that body as it is), "status <code>" (replies with that status), "stall" (sends nothing), "count" (prints how many requests came).
#include <iostream>
#include <mutex>
#include <string>

#include "vexo/tests/unit/recognition/remote_ocr/chat_server.h"

int main() {
    using vexo::test::ChatReply;
    vexo::test::ChatServer server;
    std::mutex mutex;
    ChatReply reply = vexo::test::chat_reply("text");
    server.answer([&](const vexo::test::ChatRequest&) {
        std::lock_guard lock(mutex);
        return reply;
    });
    std::cout << server.base_url() << ' ' << server.ca_file().string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::lock_guard lock(mutex);
        if (line.rfind("text ", 0) == 0) reply = vexo::test::chat_reply(line.substr(5));
        else if (line.rfind("body ", 0) == 0) reply = vexo::test::http_reply(200, line.substr(5));
        else if (line.rfind("status ", 0) == 0) reply = vexo::test::http_reply(std::stoi(line.substr(7)), "{}");
        else if (line == "stall") reply = ChatReply{"", true};
        else if (line == "count") std::cout << server.requests().size() << std::endl;
    }
    return 0;
}
