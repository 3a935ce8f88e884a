#!/usr/bin/env python3
"""Instructions per event of the script host and of its floor (bench/floor), counted by
callgrind: an ordinary group message and a menu hit, the batches of bench/host_bench.cpp
(all nine fields, rotating over 10 granted groups, 10 menus and 5,000 members), the host
with its window open and its link connected to the reference game service. Each figure
is the difference of a run with 1,000 + N events and one with 1,000 (start-up and exit
cancel out), divided by N. The answers of host and floor are compared line by line first.
  scripts/event_cost.py [--build build-release] [--events 30000]
Needs valgrind and a release build with the benchmarks (scripts/bench_report.sh makes one)."""
import argparse, json, os, re, shutil, subprocess, sys, tempfile

MENUS, GROUPS, WARM = 10, 10, 1000
ORDINARY = "今天天气不错，大家出来玩吧"


def menu(i):
    k = i % MENUS
    return ("菜单", "签到 转账 查询 天气 点歌") if k == MENUS - 1 else (
        "功能%d" % (k + 1), "第%d个功能的说明" % (k + 1))


def events(kind, n):
    out = []
    for i in range(n):
        message = menu(i)[0] if kind == "menu" else ORDINARY
        out.append(json.dumps({"event": {
            "robot": "10001", "type": 2, "subtype": 0, "source": str(600000000 + i % GROUPS),
            "actor": str(100000 + (i * 7919) % 5000), "target": "", "message": message,
            "extra": "", "reserved": 0}}, ensure_ascii=False))
    return out


def gbk(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("gbk"))
    os.utime(path, (os.path.getmtime(path) - 3600,) * 2)  # not edited lately


def instructions(argv, stdin_text, cwd):
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         input=stdin_text.encode(), cwd=cwd, capture_output=True)
    found = re.search(rb"Collected : (\d+)", run.stderr)
    if not found:
        sys.exit("callgrind gave no count for %s:\n%s" % (argv[0], run.stderr.decode()[-2000:]))
    return int(found.group(1)), run.stdout.decode().splitlines()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build-release"))
    p.add_argument("--events", type=int, default=30000)
    a = p.parse_args()
    build = os.path.abspath(a.build)
    floor = os.path.join(build, "bench", "hs_script_floor")
    tmp = tempfile.mkdtemp(prefix="hs-event-cost-")
    service = None
    try:
        service = subprocess.Popen(
            [os.path.join(build, "run", "game-service"), "--port", "0", "--db",
             os.path.join(tmp, "game.db")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = service.stdout.readline().decode()
        port = re.search(r":(\d+)\s*$", line)
        if not port:
            sys.exit("the game service did not start: " + line)
        for name in ("Core.exe", "Message.DLL", "幻枢.xx.dll"):
            shutil.copy(os.path.join(build, "run", name), tmp)
        data = os.path.join(tmp, "幻枢")
        os.makedirs(data)
        gbk(os.path.join(data, "config.ini"),
            "[基本配置]\r\n机器人QQ=10001\r\n主人QQ=111|222\r\n回复方式=文本回复\r\n"
            "[授权配置]\r\n主人=999\r\n通知=假\r\n[服务]\r\n服务器=127.0.0.1\r\n端口=%s\r\n"
            % port.group(1))
        gbk(os.path.join(data, "菜单.ini"),
            "".join("[%s]\r\n返回=%s\r\n" % menu(i) for i in range(MENUS)))
        gbk(os.path.join(data, "群授权.ini"), "".join(
            "[%d]\r\n开关=开\r\n授权到期=2099年4月5日14时7分9秒\r\n" % (600000000 + i)
            for i in range(GROUPS)))
        start = ['{"call":"info"}', '{"call":"set"}', '{"wait":500}']
        answers = [x for i in range(MENUS) for x in menu(i)]
        print("%-18s %10s %10s %8s" % ("instructions/event", "host", "floor", "ratio"))
        for kind in ("ordinary", "menu"):
            counts = {}
            for n in (WARM, WARM + a.events):
                batch = events(kind, n)
                host, host_out = instructions(["./Core.exe", "--script"],
                                              "\n".join(start + batch) + "\n", tmp)
                low, floor_out = instructions([floor] + answers, "\n".join(batch) + "\n", tmp)
                if host_out[-len(floor_out):] != floor_out or len(floor_out) < n:
                    sys.exit("%s: the host's answers differ from the floor's" % kind)
                counts[n] = (host, low)
            host = (counts[WARM + a.events][0] - counts[WARM][0]) / a.events
            low = (counts[WARM + a.events][1] - counts[WARM][1]) / a.events
            print("%-18s %10.0f %10.0f %7.3fx" % (kind, host, low, host / low))
    finally:
        if service:
            service.terminate()
            service.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
