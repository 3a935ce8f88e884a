#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ and the dictionaries fuzz/dict/<target>.dict.

Seeds are small hand-made inputs in each target's input layout (see the target's
header comment); texts are GBK, as the host hands them over. The command keywords of
the dictionaries are read from the command tables of plugin/. Enciphered link seeds
need the reference service:  fuzz/make_seeds.py [path/to/game-service]
"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent
plugin = root.parent / "plugin"


def gbk(text):
    return text.encode("gb18030")


def write(target, name, data):
    d = root / "corpus" / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def write_dict(target, words):
    d = root / "dict"
    d.mkdir(exist_ok=True)
    lines = []
    for b in sorted({w if isinstance(w, bytes) else gbk(w) for w in words}):
        lines.append('"' + "".join("\\x%02X" % c for c in b) + '"')
    (d / (target + ".dict")).write_text("\n".join(lines) + "\n")


# Keywords of every command row (the lines of the row tables hold them as literals).
row_line = re.compile(r"Match::|PLAIN\(|ROW\(|kPluginSwitches|\{\"")
literal = re.compile(r'"((?:[^"\\]|\\.)*)"')
keywords = set()
for src in plugin.glob("*/*.cpp"):
    if src.name.endswith("_test.cpp"):
        continue
    for line in src.read_text(encoding="utf-8").splitlines():
        if not row_line.search(line):
            continue
        for lit in literal.findall(line):
            if re.search(r"[\u4e00-\u9fff]", lit) and len(lit) <= 8:
                keywords.add(lit)
keywords |= {"幻枢插件开", "幻枢插件关", "授权", "切换文本", "切换卡片", "天未发言", "}.jpg", "[@", "[http://",
             "\\n", "*", "|"}

# command_block_fuzz: page NUL menus NUL then events [type][sender][group]message NUL.
def event(type_index, sender_index, group_index, message):
    return bytes([type_index, sender_index, group_index]) + gbk(message) + b"\0"

menus = gbk("[菜单]\r\n返回=签到 查询\\n夺宝\r\n[帮助]\r\n返回=[http://127.0.0.1/a.jpg]\r\n")
members = gbk("".join('{"card":"","last_speak_time":%d,"uin":%d}' % (1500000000 + i, 10000 + i) for i in range(40)))
pages = {
    "empty": b"",
    "members": members,
    "image": b'<html><img src="http://127.0.0.1/p/1.jpg" data-objurl="http://127.0.0.1/p/2.jpg"></html>',
    "json": gbk('{"code":0,"data":{"song":{"list":[{"songmid":"0039","songname":"歌","singer":[{"name":"人"}]}]}}}'),
}
ordered = sorted(keywords)
for name, page in pages.items():
    for i in range(0, len(ordered), 12):
        body = page + b"\0" + menus + b"\0"
        for j, k in enumerate(ordered[i:i + 12]):
            body += event(0, 0, 0, k + ("5" if j % 3 == 0 else ""))
        write("command_block_fuzz", "%s-%02d" % (name, i // 12), body)
write("command_block_fuzz", "grant-invite", b"\0\0" + event(4, 4, 0, "授权5000*30") + event(7, 3, 0, "")
      + event(0, 0, 0, "幻枢插件关") + event(0, 0, 0, "幻枢插件开") + event(8, 0, 0, ""))
write("command_block_fuzz", "memes", b"\0\0" + event(0, 0, 0, "收集图片") + event(0, 1, 0, "{ABCD-1234}.jpg")
      + event(0, 0, 0, "斗图") + event(0, 0, 0, "{EF12-3456}.jpg") + event(0, 0, 0, "查看图库"))
write("command_block_fuzz", "admin", members + b"\0\0" + event(0, 0, 0, "检测7天未发言") + event(0, 0, 0, "一键踢出")
      + event(0, 0, 0, "加白名单10001") + event(0, 0, 0, "查白名单") + event(0, 0, 0, "艾特全体")
      + event(0, 0, 0, "艾特死人") + event(0, 0, 0, "去白名单[@10001]"))
write_dict("command_block_fuzz", keywords)

# members_fuzz: [days] member list.
write("members_fuzz", "forty", b"\x07" + members)
write("members_fuzz", "mixed", b"\x1e" + gbk('[{"card":"甲","last_speak_time":0,"uin":1},{"last_speak_time":4294967295,'
                                               '"nick":"}","uin":""},{"last_speak_time":1,"uin":22}]'))
write("members_fuzz", "empty", b"\x00")
# The OneBot host's records: role and joining between last_speak_time and uin; 10001 is the robot.
write("members_fuzz", "roles", b"\x07" + gbk('{"card":"","last_speak_time":0,"join_time":1500000000,"nick":"",'
                                             '"role":0,"uin":1},{"last_speak_time":1,"join_time":0,"role":2,'
                                             '"uin":10001},{"last_speak_time":2,"join_time":1700000000,"role":1,'
                                             '"uin":3},{"last_speak_time":0,"role":2,"uin":4}'))
write_dict("members_fuzz", ['"last_speak_time":', '"uin":', "}", ",", "{", '"card":', '"role":',
                            '"join_time":'])

# card_fuzz: [kind] name NUL link NUL tail NUL content.
card_texts = [
    "签到成功\\n获得幻币100\\n" + "长" * 70,
    "[http://127.0.0.1/a.jpg]图片\\n{ABCD-1234}.jpg\\n[@10001]你好",
    "[https://127.0.0.1/b.png]\r\n[http://x]]]\\n[@[@1]]{{}.jpg}.jpg",
]
for i, t in enumerate(card_texts):
    for kind in range(4):
        write("card_fuzz", "card-%d-%d" % (i, kind), bytes([kind]) + gbk("名片") + b"\0http://127.0.0.1/p\0" +
              gbk("幻枢") + b"\0" + gbk(t))
write_dict("card_fuzz", ["[http", "[https://", "[http://", "}.jpg", "{", "[@", "]", "\\n", "\r\n", "<item", "&"])

# ini_fuzz: [action] section NUL key NUL value NUL file bytes.
grants = gbk("[5000]\r\n到期时间=2018年3月5日\r\n开关=开\r\n\r\n[6000]\r\n开关=关\r\n;note\r\n[5000]\r\n白名单=1|2|\r\n")
for action in range(3):
    write("ini_fuzz", "grants-%d" % action, bytes([action]) + b"5000\0" + gbk("开关") + b"\0" + gbk("关") + b"\0" + grants)
write("ini_fuzz", "new-section", b"\0" + gbk("菜单") + b"\0" + gbk("返回") + b"\0" + gbk("第一行\r\n第二行") + b"\0")
write("ini_fuzz", "quoted", b"\0Sec\0Key\0\" v \"\0\xef\xbb\xbf[sec]\nkey = 'x'\nKEY=y\n[SEC]\nother=z")
write_dict("ini_fuzz", ["[", "]", "=", ";", "\r\n", "\n", "\\n", '"', "'", "\xef\xbb\xbf".encode("latin-1")])

# link_fuzz: [mode] then per mode (see link_fuzz.cpp).
plain = [gbk("签到|10001|5000"), gbk("发送|5000|10001|签到成功\\n获得100幻币"), b"", gbk("结婚公告|甲和乙结婚了")]
write("link_fuzz", "back-to-back", b"\x01\x00HuanShuLinkKey16\0seed\0" + b"\0".join(plain))
write("link_fuzz", "lead-and-gaps", b"\x01\x03HuanShuLinkKey16\0seed2\0" + b"0A1B\0" + b"\0".join(plain))
if len(sys.argv) > 1:
    service = sys.argv[1]
    stream = b""
    for p in plain:
        stream += subprocess.run([service, "encipher", "--key", "HuanShuLinkKey16"], input=p,
                                 capture_output=True, check=True).stdout.strip()
    write("link_fuzz", "decipher", b"\x00HuanShuLinkKey16\0" + stream[: len(stream) // 2])
    write("link_fuzz", "stream", b"\x02HuanShuLinkKey16\0" + stream[:40] + b"zz" + stream[40:])

# date_time_fuzz: 8 bytes day count, 8 bytes serial (big-endian), text.
import struct
for i, t in enumerate(["2018年3月5日14时7分9秒", "2018年3月5日", "9999年12月31日23时59分59秒", "2018-3-5 14:07:09",
                       "2018/3/5", "100年1月1日", " 2020年2月29日7分 "]):
    write("date_time_fuzz", "text-%d" % i, struct.pack(">q", 30 * (i - 3)) + struct.pack(">d", 43165.5 + i) + gbk(t))

# url_fuzz: the URL.
for i, u in enumerate(["http://127.0.0.1:8080/a?b=c", "https://Example.COM/Path%20x", "example.com", "http://[::1]:80/",
                       "HTTPS://a:99999", "%E5%B9%BB%e6%9e%a2%2", "http://主机/路径"]):
    write("url_fuzz", "url-%d" % i, b"\0" + gbk(u))

# update_page_fuzz: [part] bytes.
page = ("当前版本号=Ver1.0.6END下载地址=http://127.0.0.1/u.zipEND校验=" + "a" * 64 + "END签名=" + "c" * 128 + "END"
        "内部版本号=Ver1.0.7END内部下载地址=http://127.0.0.1/i.zipEND内部校验=" + "B" * 64 + "END内部签名=" + "D" * 128 +
        "END")
write("update_page_fuzz", "page", b"\0" + page.encode("utf-8"))
write("update_page_fuzz", "page-encoded", b"\0" + "".join("%%%02X" % c for c in page.encode("utf-8")[:90]).encode())
write("update_page_fuzz", "headers", b"\x01HTTP/1.1 302 Found\r\nSet-Cookie: a=1; path=/\r\nset-cookie:b=2\r\n"
      b"Location: http://127.0.0.1/x\r\n\r\n")
write("update_page_fuzz", "charset", b"\x02<html><meta charset=\"utf-8\"><body>" + "更新".encode("utf-8") + b"</body>")
write_dict("update_page_fuzz", ["当前版本号=", "下载地址=", "校验=", "签名=", "内部", "END", "Set-Cookie:", "Location: ", "%",
                                "<meta charset=", "=deleted", "\r\n"])

# updater_fuzz: archive bytes.
import io, zipfile
def archive(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()
write("updater_fuzz", "plain", archive([("Core.exe", b"\x7fELF new host", 0o100755), ("幻枢/", b"", 0o40755),
                                         ("幻枢/config.ini", gbk("[基本配置]\r\n"), 0o100644)]))
write("updater_fuzz", "escape", archive([("../outside.txt", b"x", 0o100644), ("a/../../b", b"y", 0o100644)]))
write("updater_fuzz", "absolute", archive([("/tmp/abs.txt", b"x", 0o100644)]))
write("updater_fuzz", "link", archive([("l", b"/etc/passwd", 0o120777), ("l/x", b"y", 0o100644)]))
write("updater_fuzz", "stored", archive([("x" * 200, b"z" * 1000, 0o100644)]))

# onebot_frame_fuzz: [part] bytes; part 0 holds frames separated by zero bytes.
import json
def frame(obj):
    return json.dumps(obj, ensure_ascii=False).encode("utf-8")
group_msg = {"post_type": "message", "message_type": "group", "self_id": 10000, "user_id": 10001, "group_id": 5000,
             "sub_type": "normal", "message": [{"type": "text", "data": {"text": "签到"}},
                                                {"type": "at", "data": {"qq": "10002"}},
                                                {"type": "image", "data": {"file": "a.jpg", "url": "http://127.0.0.1/a.jpg"}}]}
private_msg = {"post_type": "message", "message_type": "private", "self_id": 10000, "user_id": "10001",
               "message": "菜单[CQ:at,qq=all]&#91;x&#93;[CQ:image,file=b.jpg,url=http://127.0.0.1/b.jpg]"}
invite = {"post_type": "request", "request_type": "group", "sub_type": "invite", "group_id": 6000, "user_id": 10003,
          "flag": "f1", "comment": "进群"}
answer = {"status": "ok", "retcode": 0, "data": {"user_id": 10000, "nickname": "robot"}, "echo": "1"}
members_answer = {"status": "ok", "retcode": 0, "echo": "2",
                  "data": [{"user_id": 10001, "card": "甲", "nickname": "a", "last_sent_time": 1500000000,
                            "join_time": 1400000000, "role": "member"}]}
write("onebot_frame_fuzz", "frames", b"\0" + b"\0".join(frame(f) for f in [answer, group_msg, private_msg, invite,
                                                                          members_answer]))
write("onebot_frame_fuzz", "anonymous", b"\0" + frame({"post_type": "message", "message_type": "group", "user_id": 1,
                                                       "group_id": 2, "sub_type": "anonymous", "anonymous": {"id": 3},
                                                       "message": {"type": "text", "data": {"text": "x"}}}))
write("onebot_frame_fuzz", "message-array", b"\x01" + frame(group_msg["message"]))
write("onebot_frame_fuzz", "cq-string", b"\x01" + private_msg["message"].encode("utf-8") + b"[CQ:face,id=1&amp;]tail[CQ:")
write("onebot_frame_fuzz", "content", b"\x02" + gbk("你好[@10001]\\n[http://127.0.0.1/c.jpg]{ABCD-1234}.jpg[Voi={X}]"))
write("onebot_frame_fuzz", "card", b"\x02" + gbk('<?xml version="1.0"?><msg url="http://127.0.0.1/"><item><title>标题'
                                               '</title><summary>摘要</summary><picture cover="http://127.0.0.1/p.jpg"/>'
                                               '</item></msg>'))
write("onebot_frame_fuzz", "members", b"\x03" + frame(members_answer["data"]))
write_dict("onebot_frame_fuzz", ['"post_type":', '"message"', '"message_type":', '"group"', '"private"', '"user_id":',
                                 '"group_id":', '"echo":', '"retcode":', '"status":"ok"', '"type":', '"data":',
                                 '"text"', '"at"', '"image"', '"qq":', "[CQ:", "]", "&#91;", "&#93;", "&#44;",
                                 "&amp;", "[@", "\\n", "[http://", "}.jpg", "[Voi=", "<msg", "<title>", "<summary>",
                                 "cover=", '"request"', '"invite"', '"flag":', '"anonymous"', '"last_sent_time":'])

# onebot_segments_fuzz: [form] then one byte per piece (below 200: a piece of text, from 100
# on ending its text segment; from 200: at, image, face, reply, record by the rest mod 5).
write("onebot_segments_fuzz", "across-face", bytes([0, 20, 0, 100 + 2, 202, 2, 3, 100 + 1]))
write("onebot_segments_fuzz", "cq-string", bytes([1, 0, 207, 2, 3, 101, 200, 14, 15, 114]))

# game_command_fuzz: plaintexts separated by zero bytes.
commands = ["签到|10001|5000", "查询|10001|5000", "转账|10001|5000|[@10002]50", "银行存款|10001|5000|30",
            "银行取款|10001|5000|10", "幻币排行|10001|5000", "转账|10001|5000|10002|x|", "||", "签到|10002|5000|"]
write("game_command_fuzz", "commands", b"\0".join(gbk(c) for c in commands))
write("game_command_fuzz", "short", gbk("签到|10001") + b"\0|" + b"\0" + gbk("银行取款|10001|5000|-5"))
write_dict("game_command_fuzz", ["|", "签到", "查询", "转账", "银行存款", "银行取款", "幻币排行", "[@", "]", "10001", "5000", "-"])
