"""A syslog daemon's socket for one message: binds a Unix datagram socket
at PATH, prints "ready", and writes the first datagram that comes to
standard output. Exits 1 when none comes within SECONDS.

Usage: syslog_listen.py PATH SECONDS
"""
import socket
import sys


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    listener.settimeout(seconds)
    print("ready", flush=True)
    try:
        data = listener.recv(65536)
    except socket.timeout:
        sys.exit(1)
    sys.stdout.buffer.write(data)


if __name__ == "__main__":
    main()
