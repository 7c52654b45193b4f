// A listener standing for the report endpoints: accepts connections on
// 127.0.0.1:PORT until it is stopped, never answers, and appends the bytes of
// each connection to OUTPUT followed by a line "=== end of connection ===".
// Prints "listening" once it accepts.
// Usage: report_listener PORT OUTPUT
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: report_listener PORT OUTPUT\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        perror("report_listener");
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0)
            continue;
        FILE* out = fopen(argv[2], "a");
        if (out == nullptr)
            return 1;
        char buffer[4096];
        ssize_t n;
        while ((n = read(c, buffer, sizeof buffer)) > 0)
            fwrite(buffer, 1, static_cast<size_t>(n), out);
        fputs("\n=== end of connection ===\n", out);
        fclose(out);
        close(c);
    }
}
