// The editor page: a window menu built from the editor's tab spawners, a tab
// strip, and a generic renderer for the widget trees the editor describes.
// Nothing here knows any particular panel: every widget is drawn from its
// type and attributes, bound attributes are refreshed from the editor
// several times a second, and clicks and property edits are sent back as
// events that the editor runs on its game thread.
'use strict';

const PollIntervalMs = 250;
const PlayPollIntervalMs = 250;

const page = {
  tabs: new Map(), // instance -> open tab
  active: null,
  closing: false,
  play: { running: false, version: 0 },
};

// ---------------------------------------------------------------- requests

async function api(method, path, body, keepalive) {
  const init = { method, headers: {}, cache: 'no-store', keepalive: !!keepalive };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (error) {
    setConnected(false);
    return { status: 0, ok: false, data: null };
  }
  setConnected(true);
  let data = null;
  try {
    data = await response.json();
  } catch (error) {
    data = null;
  }
  return { status: response.status, ok: response.ok, data };
}

function setConnected(connected) {
  document.getElementById('connection').hidden = connected;
}

// ------------------------------------------------------------- conversions

// Colours arrive in linear space, as the editor works in it.
function toSrgb(channel) {
  const c = Math.min(1, Math.max(0, channel));
  return c <= 0.0031308 ? c * 12.92 : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
}

function cssColor(color) {
  if (!Array.isArray(color)) {
    return '';
  }
  const [r, g, b, a] = color;
  const to255 = (c) => Math.round(toSrgb(c) * 255);
  return `rgba(${to255(r)}, ${to255(g)}, ${to255(b)}, ${Math.min(1, Math.max(0, a))})`;
}

function multiply(a, b) {
  return [a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]];
}

function cssBox(margin) {
  return Array.isArray(margin) ? `${margin[1]}px ${margin[2]}px ${margin[3]}px ${margin[0]}px` : '';
}

const justify = { fill: 'stretch', left: 'flex-start', center: 'center', right: 'flex-end' };
const alignItems = { fill: 'stretch', top: 'flex-start', center: 'center', bottom: 'flex-end' };

function applyFont(el, font) {
  if (!font) {
    return;
  }
  el.style.fontFamily = font.family;
  // Editor font sizes are points at 96 dots per inch.
  el.style.fontSize = `${(font.size * 96) / 72}px`;
  el.style.fontWeight = font.bold ? 'bold' : 'normal';
}

// ----------------------------------------------------------------- widgets

// Lays Child out inside Container (a flex row) with the given alignment.
function placeChild(container, child, hAlign, vAlign) {
  container.style.justifyContent = justify[hAlign] || 'stretch';
  container.style.alignItems = alignItems[vAlign] || 'stretch';
  child.el.style.flex = hAlign === 'fill' || !hAlign ? '1 1 auto' : '0 0 auto';
  container.append(child.el);
}

const builders = {
  SVerticalBox: (desc, tab) => buildBox(desc, tab, 'column'),
  SHorizontalBox: (desc, tab) => buildBox(desc, tab, 'row'),

  SBorder(desc, tab) {
    const el = document.createElement('div');
    el.className = 'w-border';
    const node = { el, attrs: {} };
    if (desc.content) {
      placeChild(el, build(desc.content, tab), desc.hAlign, desc.vAlign);
    }
    node.apply = (attrs) => {
      Object.assign(node.attrs, attrs);
      const brush = node.attrs.brush;
      const background = node.attrs.background || [1, 1, 1, 1];
      if (brush) {
        el.style.backgroundColor = cssColor(multiply(brush.tint, background));
        el.style.borderRadius = `${brush.radius}px`;
        el.style.boxShadow = brush.outline && brush.outline[3] > 0 ? `inset 0 0 0 1px ${cssColor(brush.outline)}` : '';
      }
      el.style.padding = cssBox(node.attrs.padding);
    };
    return node;
  },

  STextBlock(desc) {
    const el = document.createElement('div');
    el.className = 'w-text';
    const node = { el };
    node.apply = (attrs) => {
      if ('text' in attrs) el.textContent = attrs.text;
      if ('color' in attrs) el.style.color = cssColor(attrs.color);
      if ('textStyle' in attrs && !('font' in attrs)) applyFont(el, attrs.textStyle.font);
      if ('font' in attrs) applyFont(el, attrs.font);
      if ('margin' in attrs) el.style.margin = cssBox(attrs.margin);
      if ('wrap' in attrs) el.classList.toggle('wrap', !!attrs.wrap);
      if ('textStyle' in attrs) el.dataset.textStyle = attrs.textStyle.name;
    };
    return node;
  },

  SButton(desc, tab) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = 'w-button';
    const node = { el };
    if (desc.content) {
      el.append(build(desc.content, tab).el);
    }
    el.addEventListener('click', () => sendClick(tab, desc.id));
    node.apply = (attrs) => {
      if ('buttonStyle' in attrs) {
        const style = attrs.buttonStyle;
        el.dataset.buttonStyle = style.name;
        el.style.setProperty('--bg', cssColor(style.normal.tint));
        el.style.setProperty('--bg-hover', cssColor(style.hovered.tint));
        el.style.setProperty('--bg-pressed', cssColor(style.pressed.tint));
        el.style.setProperty('--bg-disabled', cssColor(style.disabled.tint));
        el.style.setProperty('--fg', cssColor(style.foreground));
        el.style.setProperty('--radius', `${style.normal.radius}px`);
      }
      if ('contentPadding' in attrs) el.style.padding = cssBox(attrs.contentPadding);
      if ('enabled' in attrs) el.disabled = !attrs.enabled;
    };
    return node;
  },

  SDetailsView(desc, tab) {
    const el = document.createElement('div');
    el.className = 'w-details';
    const node = { el, shape: '', inputs: new Map() };
    node.apply = (attrs) => {
      if (!('categories' in attrs)) return;
      const shape = JSON.stringify(attrs.categories.map((c) => [c.name, c.properties.map((p) => [p.name, p.type])]));
      if (shape !== node.shape) {
        node.shape = shape;
        buildDetailsTable(node, attrs.categories, tab, desc.id);
      }
      for (const category of attrs.categories) {
        for (const property of category.properties) {
          const input = node.inputs.get(property.name);
          // Never overwrite what the user is typing.
          if (!input || document.activeElement === input) continue;
          if (input.type === 'checkbox') input.checked = !!property.value;
          else input.value = String(property.value);
          input.classList.remove('invalid');
          input.title = '';
        }
      }
    };
    return node;
  },

  SDockTab: buildPassThrough,
};

function buildPassThrough(desc, tab) {
  const el = document.createElement('div');
  el.className = 'w-box';
  el.style.flexDirection = 'column';
  el.style.flex = '1 1 auto';
  const node = { el, apply() {} };
  if (desc.content) {
    const child = build(desc.content, tab);
    child.el.style.flex = '1 1 auto';
    el.append(child.el);
  }
  return node;
}

function buildBox(desc, tab, direction) {
  const el = document.createElement('div');
  el.className = 'w-box';
  el.style.flexDirection = direction;
  for (const slot of desc.slots || []) {
    const wrapper = document.createElement('div');
    wrapper.className = 'w-slot';
    wrapper.style.padding = cssBox(slot.padding);
    wrapper.style.flex = slot.size === 'auto' ? '0 0 auto' : `${slot.fill} 1 0px`;
    if (!slot.widget) {
      el.append(wrapper);
      continue;
    }
    const child = build(slot.widget, tab);
    // A collapsed child takes its slot's padding with it.
    child.outer = wrapper;
    placeChild(wrapper, child, slot.hAlign, slot.vAlign);
    applyVisibility(child, child.visibility);
    el.append(wrapper);
  }
  return { el, apply() {} };
}

function buildDetailsTable(node, categories, tab, widgetId) {
  node.el.replaceChildren();
  node.inputs.clear();
  const table = document.createElement('table');
  for (const category of categories) {
    const header = table.insertRow();
    const th = document.createElement('th');
    th.colSpan = 2;
    th.textContent = category.name;
    header.append(th);
    for (const property of category.properties) {
      const row = table.insertRow();
      const name = row.insertCell();
      name.className = 'name';
      name.textContent = property.displayName;
      name.title = property.tooltip;
      const value = row.insertCell();
      const input = makePropertyInput(property);
      input.setAttribute('aria-label', property.displayName);
      input.title = property.tooltip;
      input.disabled = !property.editable;
      input.addEventListener('change', () => {
        const text = input.type === 'checkbox' ? (input.checked ? 'true' : 'false') : input.value;
        sendPropertyEdit(tab, widgetId, property.name, text, input);
      });
      if (input.type !== 'checkbox') {
        input.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') input.blur();
        });
      }
      value.append(input);
      node.inputs.set(property.name, input);
    }
  }
  node.el.append(table);
}

function makePropertyInput(property) {
  if (property.type === 'bool') {
    const input = document.createElement('input');
    input.type = 'checkbox';
    return input;
  }
  if (property.type === 'enum') {
    const select = document.createElement('select');
    for (const option of property.options || []) {
      select.add(new Option(option, option));
    }
    return select;
  }
  const input = document.createElement('input');
  if (property.type === 'int32' || property.type === 'float') {
    input.type = 'number';
    input.step = property.type === 'int32' ? '1' : 'any';
  } else {
    input.type = 'text';
  }
  return input;
}

function applyVisibility(node, visibility) {
  if (!visibility) return;
  node.visibility = visibility;
  const el = node.outer || node.el;
  if (el !== node.el) {
    node.el.style.display = '';
    node.el.style.visibility = '';
  }
  el.style.display = visibility === 'Collapsed' ? 'none' : '';
  el.style.visibility = visibility === 'Hidden' ? 'hidden' : '';
  node.el.dataset.visibility = visibility;
}

function build(desc, tab) {
  const builder = builders[desc.type] || (desc.slots ? builders.SVerticalBox : buildPassThrough);
  const node = builder(desc, tab);
  node.el.dataset.widgetId = String(desc.id);
  node.el.dataset.widgetType = desc.type;
  const apply = node.apply;
  node.apply = (attrs) => {
    if ('visibility' in attrs) applyVisibility(node, attrs.visibility);
    if ('tooltip' in attrs) node.el.title = attrs.tooltip;
    apply(attrs);
  };
  node.apply(desc);
  tab.widgets.set(String(desc.id), node);
  return node;
}

// -------------------------------------------------------------------- tabs

function showTree(tab, tree) {
  tab.widgets.clear();
  const root = build(tree, tab);
  tab.page.replaceChildren(root.el);
}

function applyBindings(tab, answer) {
  if (answer.sequence <= tab.sequence) return;
  tab.sequence = answer.sequence;
  const widgets = answer.widgets;
  for (const id of Object.keys(widgets)) {
    if (!tab.widgets.has(id)) {
      // The tree changed shape: draw it again.
      reloadTree(tab);
      return;
    }
  }
  for (const [id, attrs] of Object.entries(widgets)) {
    tab.widgets.get(id).apply(attrs);
  }
}

async function reloadTree(tab) {
  const result = await api('GET', `/api/tabs/${tab.instance}`);
  if (result.ok) showTree(tab, result.data.tree);
  else if (result.status === 404) markClosedByEditor(tab);
}

async function poll(tab) {
  if (!page.tabs.has(tab.instance) || tab.closed) return;
  const result = await api('GET', `/api/tabs/${tab.instance}/bindings`);
  if (result.ok) {
    applyBindings(tab, result.data);
  } else if (result.status === 404) {
    markClosedByEditor(tab);
    return;
  }
  tab.timer = setTimeout(() => poll(tab), PollIntervalMs);
}

async function sendClick(tab, widgetId) {
  const result = await api('POST', `/api/tabs/${tab.instance}/click`, { widget: String(widgetId) });
  if (result.ok) applyBindings(tab, result.data);
  else if (result.status === 404) markClosedByEditor(tab);
}

async function sendPropertyEdit(tab, widgetId, property, text, input) {
  const result = await api('POST', `/api/tabs/${tab.instance}/property`, { widget: String(widgetId), property, value: text });
  if (result.ok) {
    input.classList.remove('invalid');
    input.title = '';
    applyBindings(tab, result.data);
  } else if (result.status === 404) {
    markClosedByEditor(tab);
  } else {
    input.classList.add('invalid');
    input.title = (result.data && result.data.error) || 'The edit was refused';
  }
}

async function openTab(tabId) {
  for (const tab of page.tabs.values()) {
    if (tab.tabId === tabId && !tab.closed) {
      activate(tab);
      return;
    }
  }
  const result = await api('POST', '/api/tabs', { tab: tabId });
  if (!result.ok) {
    window.alert((result.data && result.data.error) || 'The tab could not be opened');
    return;
  }
  const tab = {
    instance: result.data.instance,
    tabId,
    label: result.data.tree.label || tabId,
    widgets: new Map(),
    sequence: 0,
    page: document.createElement('section'),
    closed: false,
  };
  tab.page.className = 'tabpage';
  tab.page.setAttribute('role', 'tabpanel');
  tab.page.setAttribute('aria-label', tab.label);
  tab.strip = makeTabHeader(tab);
  page.tabs.set(tab.instance, tab);
  document.getElementById('tabarea').append(tab.page);
  document.getElementById('tabstrip').append(tab.strip);
  showTree(tab, result.data.tree);
  activate(tab);
  tab.timer = setTimeout(() => poll(tab), PollIntervalMs);
}

function makeTabHeader(tab) {
  const header = document.createElement('div');
  header.className = 'tab';
  header.setAttribute('role', 'tab');
  const label = document.createElement('span');
  label.textContent = tab.label;
  const close = document.createElement('button');
  close.className = 'close';
  close.type = 'button';
  close.textContent = '\u00d7';
  close.setAttribute('aria-label', `Close ${tab.label}`);
  close.addEventListener('click', (event) => {
    event.stopPropagation();
    closeTab(tab);
  });
  header.append(label, close);
  header.addEventListener('click', () => activate(tab));
  return header;
}

function activate(tab) {
  page.active = tab;
  for (const other of page.tabs.values()) {
    other.page.hidden = other !== tab;
    other.strip.classList.toggle('active', other === tab);
    other.strip.setAttribute('aria-selected', other === tab ? 'true' : 'false');
  }
  document.getElementById('placeholder').hidden = page.tabs.size > 0;
}

function forget(tab) {
  clearTimeout(tab.timer);
  page.tabs.delete(tab.instance);
  tab.page.remove();
  tab.strip.remove();
  const next = page.tabs.values().next();
  if (!next.done) activate(next.value);
  else document.getElementById('placeholder').hidden = false;
}

async function closeTab(tab) {
  forget(tab);
  await api('POST', `/api/tabs/${tab.instance}/close`, {});
}

function markClosedByEditor(tab) {
  if (tab.closed) return;
  tab.closed = true;
  clearTimeout(tab.timer);
  const notice = document.createElement('p');
  notice.className = 'tabnotice';
  notice.textContent = 'The editor closed this tab. Open it again from the Window menu.';
  tab.page.replaceChildren(notice);
}

// Closing the page closes its tabs in the editor. The requests must outlive
// the page, hence keepalive; tabs of a page that vanishes without them are
// closed by the editor once it stops polling.
function closeAllTabs() {
  if (page.closing) return;
  page.closing = true;
  for (const tab of page.tabs.values()) {
    clearTimeout(tab.timer);
    if (!tab.closed) api('POST', `/api/tabs/${tab.instance}/close`, {}, true);
  }
}

// -------------------------------------------------------------------- play

function formatNumbers(values, digits) {
  return values.map((v) => Number(v).toFixed(digits)).join(', ');
}

// The player camera's name and framing, shown until the session renders.
function describeCamera(camera) {
  if (!camera) return [];
  return [
    ['name', camera.name],
    ['', `Location ${formatNumbers(camera.location, 1)}`],
    ['', `Rotation ${formatNumbers(camera.rotation, 1)}`],
    ['', `FOV ${Number(camera.fov).toFixed(1)}\u00b0  Aspect ${Number(camera.aspectRatio).toFixed(3)}` +
      (camera.constrainAspectRatio ? ' (constrained)' : '')],
  ];
}

function showPlay(state) {
  const view = document.getElementById('playview');
  const image = document.getElementById('playimage');
  const cameraBox = document.getElementById('playcamera');
  const caption = document.getElementById('playcaption');
  page.play.running = !!state.running;
  view.hidden = !state.running;
  if (!state.running) {
    page.play.version = 0;
    image.hidden = true;
    image.removeAttribute('src');
    return;
  }
  view.classList.toggle('focused', !!state.viewport.focus);
  document.getElementById('playscreen').style.aspectRatio = `${state.viewport.width} / ${state.viewport.height}`;
  const cameraName = state.camera ? state.camera.name : 'No camera';
  if (state.image) {
    if (state.image.version !== page.play.version) {
      page.play.version = state.image.version;
      image.src = `/api/play/image.png?v=${state.image.version}`;
    }
    image.alt = `${cameraName}, frame ${state.image.frame}`;
    image.hidden = false;
    cameraBox.hidden = true;
    caption.textContent = `${state.world} \u2014 ${cameraName}, frame ${state.image.frame} (${state.image.width}\u00d7${state.image.height})`;
  } else {
    image.hidden = true;
    cameraBox.hidden = false;
    cameraBox.replaceChildren(...describeCamera(state.camera).map(([kind, text]) => {
      const line = document.createElement('div');
      if (kind) line.className = kind;
      line.textContent = text;
      return line;
    }));
    caption.textContent = `${state.world} \u2014 nothing rendered yet`;
  }
}

async function pollPlay() {
  const result = await api('GET', '/api/play');
  if (result.ok) showPlay(result.data);
  setTimeout(pollPlay, PlayPollIntervalMs);
}

// Every press goes to the editor first, as the editor's own input does: one
// inside the game viewport is the game's, any other is the editor's (and
// may end the session).
function sendPress(event) {
  const screen = document.getElementById('playscreen');
  const inGame = page.play.running && screen.contains(event.target);
  api('POST', '/api/play/press', { target: inGame ? 'game' : 'editor', x: event.clientX, y: event.clientY, button: event.button });
}

// -------------------------------------------------------------------- menu

function closeMenus() {
  for (const open of document.querySelectorAll('.menu.open, .menugroup.open')) {
    open.classList.remove('open');
    const popup = open.querySelector(':scope > .menupopup');
    if (popup) popup.hidden = true;
  }
}

function buildMenuItems(popup, items) {
  popup.replaceChildren();
  if (items.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'menuempty';
    empty.textContent = 'No tabs registered';
    popup.append(empty);
  }
  for (const item of items) {
    if (item.kind === 'group') {
      const group = document.createElement('div');
      group.className = 'menugroup';
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'menuitem';
      button.setAttribute('role', 'menuitem');
      button.setAttribute('aria-haspopup', 'menu');
      const name = document.createElement('span');
      name.textContent = item.name;
      const arrow = document.createElement('span');
      arrow.className = 'arrow';
      arrow.setAttribute('aria-hidden', 'true');
      arrow.textContent = '\u25b8';
      button.append(name, arrow);
      const sub = document.createElement('div');
      sub.className = 'menupopup';
      sub.setAttribute('role', 'menu');
      sub.hidden = true;
      buildMenuItems(sub, item.children);
      const open = () => {
        for (const sibling of popup.querySelectorAll(':scope > .menugroup.open')) {
          if (sibling !== group) {
            sibling.classList.remove('open');
            sibling.querySelector(':scope > .menupopup').hidden = true;
          }
        }
        group.classList.add('open');
        sub.hidden = false;
      };
      button.addEventListener('mouseenter', open);
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        open();
      });
      group.append(button, sub);
      popup.append(group);
    } else {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'menuitem';
      button.setAttribute('role', 'menuitem');
      button.textContent = item.name;
      button.title = item.tooltip || '';
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        closeMenus();
        openTab(item.id);
      });
      popup.append(button);
    }
  }
}

async function buildMenuBar() {
  const bar = document.getElementById('menubar');
  const menu = document.createElement('div');
  menu.className = 'menu';
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'Window';
  button.setAttribute('aria-haspopup', 'menu');
  const popup = document.createElement('div');
  popup.className = 'menupopup';
  popup.setAttribute('role', 'menu');
  popup.hidden = true;
  button.addEventListener('click', async (event) => {
    event.stopPropagation();
    if (menu.classList.contains('open')) {
      closeMenus();
      return;
    }
    // Spawners can come and go with the level editor: ask each time.
    const result = await api('GET', '/api/menu');
    if (!result.ok) return;
    button.textContent = result.data.name;
    buildMenuItems(popup, result.data.items);
    menu.classList.add('open');
    popup.hidden = false;
  });
  menu.append(button, popup);
  bar.append(menu);
}

document.addEventListener('click', closeMenus);
// Seen in the capture phase: widgets that stop a click's propagation must
// not hide the press from the editor.
document.addEventListener('pointerdown', sendPress, true);
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') closeMenus();
});
window.addEventListener('pagehide', closeAllTabs);
window.addEventListener('beforeunload', closeAllTabs);
buildMenuBar();
pollPlay();
