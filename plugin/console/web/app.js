// The web console's front end: one page per function of the control window, over the
// console's JSON API. The session cookie is HttpOnly; every change carries the CSRF
// token the login answered.
import { html, render, useState, useEffect, useRef } from '/vendor/htm/preact/standalone.module.js';

let csrf = '';
let onLoggedOut = () => {};  // the session ended (logged out elsewhere, a new password): back to the login page

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf },
    body: JSON.stringify(body),
  };
  const res = await fetch(path, init);
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (res.status === 401 && path !== '/api/login' && path !== '/api/session') onLoggedOut();
  if (!res.ok) throw Object.assign(new Error(data.error || res.statusText), { status: res.status });
  return data;
}

function Message({ msg }) {
  if (!msg) return null;
  return html`<div class="msg ${msg.ok ? 'ok' : 'err'}" role=${msg.ok ? 'status' : 'alert'}>${msg.text}</div>`;
}

function Login({ onIn }) {
  const [password, setPassword] = useState('');
  const [msg, setMsg] = useState(null);
  const submit = async (e) => {
    e.preventDefault();
    try {
      const r = await api('/api/login', { password });
      csrf = r.csrf;
      onIn();
    } catch (err) { setMsg({ ok: false, text: err.message }); }
  };
  return html`<form class="login" onSubmit=${submit}>
    <h1>幻枢控制台</h1>
    <${Message} msg=${msg} />
    <input type="password" name="password" placeholder="控制台口令" autocomplete="current-password"
      value=${password} onInput=${(e) => setPassword(e.target.value)} />
    <button class="act" type="submit">登录</button>
  </form>`;
}

function Status({ status, onReconnect, onShow, msg }) {
  useEffect(() => { onShow(); }, []);
  if (!status) return html`<p class="muted">读取中…</p>`;
  const items = [
    ['版本', status.version],
    ['主机模式', status.host && status.host.mode === 'onebot' ? 'OneBot' : '脚本或交互'],
    ...(status.host && status.host.mode === 'onebot'
      ? [['OneBot连接', html`<span class=${status.host.onebot_connected ? 'up' : 'down'}>${status.host.onebot_connected ? '已连接' : '未连接'}</span>`],
         ['OneBot账号', status.host.account || '未知']]
      : []),
    ['机器人QQ', status.robot || '未设置'],
    ['控制窗口', status.window ? '已打开' : '未打开'],
    ['游戏服务', status.service],
    ['连接', html`<span class=${status.connected ? 'up' : 'down'}>${status.connected ? '已连接' : '未连接'}</span>`],
    ['运行时间', formatUptime(status.uptime_s)],
    ['事件/分钟', html`<span data-rate="events">${status.events_per_minute}</span>`],
    ['回复/分钟', html`<span data-rate="answers">${status.answers_per_minute}</span>`],
  ];
  return html`<div>
    <h2>状态</h2>
    <${Message} msg=${msg} />
    <div class="cards">${items.map(([k, v]) => html`<div class="card"><div class="label">${k}</div><div class="value">${v}</div></div>`)}</div>
    <h3>连接</h3>
    <button class="act" onClick=${onReconnect}>重新连接</button>
  </div>`;
}

function formatUptime(s) {
  const d = Math.floor(s / 86400), h = Math.floor(s / 3600) % 24, m = Math.floor(s / 60) % 60;
  return (d ? d + '天' : '') + h + '时' + m + '分' + (s % 60) + '秒';
}

function Log({ rows, onClear }) {
  const [kind, setKind] = useState('');
  const [source, setSource] = useState('');
  const [selected, setSelected] = useState(-1);
  const [msg, setMsg] = useState(null);
  const kinds = [...new Set(rows.map((r) => r.cells[1]))];
  const shown = rows.filter((r) => (!kind || r.cells[1] === kind) && (!source || r.cells[2].includes(source)));
  const copy = async () => {
    const row = rows.find((r) => r.id === selected);
    if (!row) return setMsg({ ok: false, text: '请先选择一行' });
    const text = row.cells.join(',');
    try { await navigator.clipboard.writeText(text); setMsg({ ok: true, text: '已复制：' + text }); }
    catch (e) { setMsg({ ok: false, text: '无法写入剪贴板：' + text }); }
  };
  return html`<div>
    <h2>日志</h2>
    <${Message} msg=${msg} />
    <div class="toolbar">
      <label>状态 <select name="kind" value=${kind} onChange=${(e) => setKind(e.target.value)}>
        <option value="">全部</option>${kinds.map((k) => html`<option value=${k}>${k}</option>`)}
      </select></label>
      <label>来源 <input type="text" name="source" value=${source} onInput=${(e) => setSource(e.target.value)} /></label>
      <button class="act plain" onClick=${() => { onClear(); setSelected(-1); }}>清空</button>
      <button class="act plain" onClick=${copy}>复制本条</button>
      <span class="muted">${shown.length} 行</span>
    </div>
    <div class="log"><table>
      <thead><tr><th>时间</th><th>状态</th><th>来源</th><th>内容</th></tr></thead>
      <tbody>${shown.map((r) => html`<tr key=${r.id} class=${r.id === selected ? 'sel' : ''} onClick=${() => setSelected(r.id)}>
        ${r.cells.map((c) => html`<td>${c}</td>`)}</tr>`)}</tbody>
    </table></div>
  </div>`;
}

function Announcement({ text, onReconnect, status, msg }) {
  return html`<div>
    <h2>公告</h2>
    <${Message} msg=${msg} />
    <p class="muted">请详细阅读</p>
    <div class="announce">${text || '（尚无公告）'}</div>
    <h3>连接</h3>
    <p>游戏服务 ${status ? status.service : ''}：<span class=${status && status.connected ? 'up' : 'down'}>${status && status.connected ? '已连接' : '未连接'}</span></p>
    <button class="act" onClick=${onReconnect}>重新连接</button>
  </div>`;
}

function Field({ f, onSave }) {
  const [value, setValue] = useState(f.form === 'secret' ? '' : f.value);
  useEffect(() => setValue(f.form === 'secret' ? '' : f.value), [f.value, f.set]);
  const id = 'f-' + f.section + '-' + f.key;
  let input;
  if (f.form === 'choice') {
    input = html`<select id=${id} value=${value} onChange=${(e) => setValue(e.target.value)}>
      ${f.choices.map((c) => html`<option value=${c}>${c === '' ? '（空）' : c}</option>`)}</select>`;
  } else if (f.form === 'flag') {
    input = html`<label><input id=${id} type="checkbox" checked=${value === '1'} onChange=${(e) => setValue(e.target.checked ? '1' : '')} /> 开启（1）</label>`;
  } else if (f.form === 'multi') {
    input = html`<textarea id=${id} value=${value} onInput=${(e) => setValue(e.target.value)} />`;
  } else if (f.form === 'secret') {
    input = html`<input id=${id} type="password" autocomplete="new-password" placeholder=${f.set ? '已设置（不显示），输入新值以更换' : '未设置'} value=${value} onInput=${(e) => setValue(e.target.value)} />`;
  } else {
    input = html`<input id=${id} type="text" inputmode=${f.form === 'number' || f.form === 'port' ? 'numeric' : 'text'} value=${value} onInput=${(e) => setValue(e.target.value)} />`;
  }
  const changed = f.form === 'secret' ? value !== '' : value !== f.value;
  return html`<div class="field" data-key=${f.section + '/' + f.key}>
    <div class="name">${f.key}</div>
    <div class="toolbar">${input}<button class="act" disabled=${!changed} onClick=${() => onSave(f, value)}>保存</button></div>
    <div class="help">${f.help}。取值：${f.allowed}；缺省：${f.default || '无'}</div>
  </div>`;
}

function Settings() {
  const [fields, setFields] = useState([]);
  const [msg, setMsg] = useState(null);
  const load = () => api('/api/settings').then(setFields).catch((e) => setMsg({ ok: false, text: e.message }));
  useEffect(load, []);
  const save = async (f, value) => {
    try {
      await api('/api/settings', { changes: [{ section: f.section, key: f.key, value }] });
      setMsg({ ok: true, text: '保存成功：' + f.section + '/' + f.key });
      load();
    } catch (e) { setMsg({ ok: false, text: e.message }); }
  };
  const sections = [...new Set(fields.map((f) => f.section))];
  return html`<div>
    <h2>设置</h2>
    <${Message} msg=${msg} />
    ${sections.map((s) => html`<h3>${s}</h3>${fields.filter((f) => f.section === s).map((f) => html`<${Field} key=${s + f.key} f=${f} onSave=${save} />`)}`)}
  </div>`;
}

function Grants() {
  const [rows, setRows] = useState([]);
  const [selected, setSelected] = useState('');
  const [group, setGroup] = useState('');
  const [days, setDays] = useState('30');
  const [msg, setMsg] = useState(null);
  const load = () => api('/api/grants').then(setRows).catch((e) => setMsg({ ok: false, text: e.message }));
  useEffect(load, []);
  const act = async (action, g, d) => {
    if (!g) return setMsg({ ok: false, text: '请先选择一个群' });
    try {
      const body = { group: g, action };
      if (d !== undefined) body.days = Number(d);
      const r = await api('/api/grants', body);
      setMsg({ ok: true, text: action === 'grant' ? '已为群[' + g + ']授权' + d + '天，到期时间：' + r.expiry : '已完成：' + g });
      load();
    } catch (e) { setMsg({ ok: false, text: e.message }); }
  };
  return html`<div>
    <h2>群授权</h2>
    <${Message} msg=${msg} />
    <div class="toolbar">
      <input type="text" name="group" placeholder="群号" value=${group} onInput=${(e) => setGroup(e.target.value)} />
      <input type="text" name="days" placeholder="天数" value=${days} onInput=${(e) => setDays(e.target.value)} />
      <button class="act" onClick=${() => act('grant', group, days)}>授权</button>
      <button class="act plain" onClick=${load}>刷新</button>
    </div>
    <div class="toolbar">
      <span class="muted">选中：${selected || '无'}</span>
      <button class="act plain" onClick=${() => act('on', selected)}>开启机器人</button>
      <button class="act plain" onClick=${() => act('off', selected)}>关闭机器人</button>
      <button class="act warn" onClick=${() => confirm('确定退出群' + selected + '？') && act('quit', selected)}>退出该群</button>
    </div>
    <table><thead><tr><th>群号</th><th>机器状态</th><th>授权到期时间</th></tr></thead>
      <tbody>${rows.map((r) => html`<tr key=${r.group} class=${r.group === selected ? 'sel' : ''} onClick=${() => setSelected(r.group)}>
        <td>${r.group}</td><td>${r.switch}</td><td>${r.expiry}</td></tr>`)}</tbody></table>
  </div>`;
}

function Menus() {
  const [menus, setMenus] = useState([]);
  const [memes, setMemes] = useState({ images: [], collecting: false });
  const [edit, setEdit] = useState(null);
  const [meme, setMeme] = useState(null);
  const [msg, setMsg] = useState(null);
  const fail = (e) => setMsg({ ok: false, text: e.message });
  const load = () => {
    api('/api/menus').then(setMenus).catch(fail);
    api('/api/memes').then(setMemes).catch(fail);
  };
  useEffect(load, []);
  const saveMenu = async () => {
    try {
      const body = { command: edit.command, reply: edit.reply };
      if (edit.previous) body.previous = edit.previous;
      await api('/api/menus', body);
      setMsg({ ok: true, text: '添加成功' });
      setEdit(null);
      load();
    } catch (e) { fail(e); }
  };
  const removeMenu = async (command) => {
    try { await api('/api/menus', { command, remove: true }); setMsg({ ok: true, text: '已删除：' + command }); load(); } catch (e) { fail(e); }
  };
  const saveMeme = async () => {
    try {
      const body = { image: meme.image };
      if (meme.number) body.number = meme.number;
      await api('/api/memes', body);
      setMsg({ ok: true, text: '已保存图片' });
      setMeme(null);
      load();
    } catch (e) { fail(e); }
  };
  const removeMeme = async (number) => {
    try { await api('/api/memes', { number, remove: true }); load(); } catch (e) { fail(e); }
  };
  return html`<div>
    <h2>菜单</h2>
    <${Message} msg=${msg} />
    <div class="toolbar"><button class="act" onClick=${() => setEdit({ command: '', reply: '', previous: '' })}>添加</button></div>
    ${edit && html`<div class="dialog">
      <label>菜单指令<input type="text" name="command" value=${edit.command} onInput=${(e) => setEdit({ ...edit, command: e.target.value })} /></label>
      <label>菜单内容<textarea name="reply" value=${edit.reply} onInput=${(e) => setEdit({ ...edit, reply: e.target.value })} /></label>
      <button class="act" onClick=${saveMenu}>确定</button><button class="act plain" onClick=${() => setEdit(null)}>取消</button>
    </div>`}
    <table><thead><tr><th>菜单指令</th><th>菜单内容</th><th></th></tr></thead>
      <tbody>${menus.map((m) => html`<tr key=${m.command}><td>${m.command}</td><td class="announce-cell">${m.reply.split('\n').map((l, i) => html`${i ? html`<br />` : ''}${l}`)}</td>
        <td><button class="act plain" onClick=${() => setEdit({ ...m, previous: m.command })}>修改</button><button class="act warn" onClick=${() => removeMenu(m.command)}>删除</button></td></tr>`)}</tbody></table>
    <h3>斗图库 <span class="muted">${memes.collecting ? '（正在收集图片）' : '（未收集）'}</span></h3>
    <div class="toolbar"><button class="act" onClick=${() => setMeme({ number: '', image: '' })}>添加图片</button></div>
    ${meme && html`<div class="dialog">
      <label>图片代码<input type="text" name="image" placeholder="{…}.jpg" value=${meme.image} onInput=${(e) => setMeme({ ...meme, image: e.target.value })} /></label>
      <button class="act" onClick=${saveMeme}>确定</button><button class="act plain" onClick=${() => setMeme(null)}>取消</button>
    </div>`}
    <table><thead><tr><th>序号</th><th>图片</th><th></th></tr></thead>
      <tbody>${memes.images.map((m) => html`<tr key=${m.number}><td>${m.number}</td><td>${m.image}</td>
        <td><button class="act plain" onClick=${() => setMeme({ ...m })}>修改</button><button class="act warn" onClick=${() => removeMeme(m.number)}>删除</button></td></tr>`)}</tbody></table>
  </div>`;
}

const PAGES = [['status', '状态'], ['log', '日志'], ['announcement', '公告'], ['settings', '设置'], ['grants', '群授权'], ['menus', '菜单']];

function App() {
  const [state, setState] = useState('checking');
  const [page, setPage] = useState(location.hash.slice(1) || 'status');
  const [rows, setRows] = useState([]);
  const [status, setStatus] = useState(null);
  const [announcement, setAnnouncement] = useState('');
  const [msg, setMsg] = useState(null);
  const cleared = useRef(0);
  onLoggedOut = () => setState('out');
  const refreshStatus = () => api('/api/status').then(setStatus).catch((e) => { if (e.status === 401) setState('out'); });

  useEffect(() => {
    api('/api/session').then((r) => { csrf = r.csrf; setState('in'); }).catch(() => setState('out'));
  }, []);
  useEffect(() => {
    if (state !== 'in') return undefined;
    const refresh = refreshStatus;
    refresh();
    api('/api/announcement').then((r) => setAnnouncement(r.text)).catch(() => {});
    const timer = setInterval(refresh, 5000);
    const events = new EventSource('/api/events');
    events.addEventListener('log', (e) => {
      const row = JSON.parse(e.data);
      if (row.id <= cleared.current) return;
      setRows((old) => (old.some((r) => r.id === row.id) ? old : [...old.slice(-1999), row]));
    });
    events.addEventListener('announcement', (e) => setAnnouncement(JSON.parse(e.data).text));
    events.addEventListener('status', refresh);
    return () => { clearInterval(timer); events.close(); };
  }, [state]);
  useEffect(() => { location.hash = page; }, [page]);

  if (state === 'checking') return html`<p class="muted">读取中…</p>`;
  if (state === 'out') return html`<${Login} onIn=${() => setState('in')} />`;
  const reconnect = async () => {
    try { await api('/api/reconnect', {}); setMsg({ ok: true, text: '正在重新连接' }); } catch (e) { setMsg({ ok: false, text: e.message }); }
  };
  const clear = () => { cleared.current = rows.length ? rows[rows.length - 1].id : cleared.current; setRows([]); };
  const logout = async () => { try { await api('/api/logout', {}); } finally { setState('out'); } };
  let body;
  if (page === 'log') body = html`<${Log} rows=${rows} onClear=${clear} />`;
  else if (page === 'announcement') body = html`<${Announcement} text=${announcement} status=${status} onReconnect=${reconnect} msg=${msg} />`;
  else if (page === 'settings') body = html`<${Settings} />`;
  else if (page === 'grants') body = html`<${Grants} />`;
  else if (page === 'menus') body = html`<${Menus} />`;
  else body = html`<${Status} status=${status} onReconnect=${reconnect} onShow=${refreshStatus} msg=${msg} />`;
  return html`<div class="shell">
    <nav>
      <div class="brand">幻枢控制台</div>
      <div class="version">${status ? status.version : ''}</div>
      ${PAGES.map(([id, name]) => html`<button class=${page === id ? 'on' : ''} data-page=${id} onClick=${() => { setMsg(null); setPage(id); }}>${name}</button>`)}
      <button onClick=${logout}>退出登录</button>
    </nav>
    <main>${body}</main>
  </div>`;
}

render(html`<${App} />`, document.getElementById('app'));
