// The JSON API of the service, as any client sees it: every reply is the envelope
// {code, msg, data}; code 200 is success and anything else carries the reason in msg.

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status; // HTTP status; 404 means this service has no such endpoint
  }
}

// Builds "path?key=value..." leaving out empty values, so that an unset filter is absent.
export function withQuery(path, params = {}) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined && v !== null && v !== '') q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `${path}?${s}` : path;
}

async function call(path, init) {
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError('无法连接 Kesa 服务', 0);
  }
  if (res.status === 404) throw new ApiError('接口不存在', 404);
  let body;
  try {
    body = await res.json();
  } catch (e) {
    throw new ApiError(`服务返回了无法解析的回复（HTTP ${res.status}）`, res.status);
  }
  if (body.code !== 200) throw new ApiError(typeof body.msg === 'string' ? body.msg : JSON.stringify(body.msg), res.status);
  return body.data;
}

export const get = (path, params) => call(withQuery(path, params), { headers: { Accept: 'application/json' } });

export const post = (path, body) =>
  call(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
