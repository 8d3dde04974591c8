// The list and form controllers in a mounted component, with list and save
// operations whose answers the test hands out in any order.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { defineComponent, nextTick } from 'vue'

import { useForm } from '../src/composables/use-form.js'
import { useList } from '../src/composables/use-list.js'
import { ui } from '../src/lib/ui.js'
import { useAppStore } from '../src/stores/app.js'

// An operation whose calls wait until the test answers or fails them.
function pending() {
  const calls = []
  const op = (arg) =>
    new Promise((resolve, reject) => calls.push({ arg: JSON.parse(JSON.stringify(arg ?? null)), resolve, reject }))
  return { op, calls }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick()
}

let shown
beforeEach(() => {
  setActivePinia(createPinia())
  shown = []
  ui.message = { error: (t) => shown.push(['error', t]), success: (t) => shown.push(['success', t]) }
})
afterEach(() => {
  ui.message = null
})

function mountList(options) {
  let controller
  const wrapper = mount(
    defineComponent({
      setup() {
        controller = useList(options)
        return () => null
      },
    }),
  )
  return { wrapper, controller }
}

describe('list controller', () => {
  test('loads once at mount, and once for changes made together at any depth', async () => {
    const { op, calls } = pending()
    const { controller } = mountList({ list: op, state: { conds: { dir: '', filter: { type: 'Image' } } } })
    expect(calls.map((c) => c.arg)).toEqual([{ page: 1, size: 30, dir: '', filter: { type: 'Image' } }])

    controller.state.conds.dir = '2021'
    controller.state.conds.filter.type = 'Video'
    await settle()
    expect(calls.length).toBe(2)
    expect(calls[1].arg).toEqual({ page: 1, size: 30, dir: '2021', filter: { type: 'Video' } })
  })

  test('goes to page 1 when a condition changes, with one load; keeps the page for the store\'s page size', async () => {
    const { op, calls } = pending()
    const { controller } = mountList({ list: op, state: { conds: { fulltext: '', filter: { dir: '' } } } })
    for (const change of [(c) => (c.fulltext = 'canon'), (c) => (c.filter.dir = '2021')]) {
      controller.state.conds.page = 4
      await settle()
      const from = calls.length
      change(controller.state.conds)
      await settle()
      expect(calls.slice(from).map((c) => c.arg.page)).toEqual([1])
    }
    expect(calls.at(-1).arg).toMatchObject({ page: 1, fulltext: 'canon', filter: { dir: '2021' }, size: 30 })

    controller.state.conds.page = 4
    await settle()
    useAppStore().pageSize = 50
    await settle()
    expect(calls.at(-1).arg).toMatchObject({ page: 4, size: 50 })
    controller.state.conds.size = 10
    expect(useAppStore().pageSize).toBe(10)
  })

  test('applies only the newest answer, and stays loading until it arrives', async () => {
    const { op, calls } = pending()
    const { controller } = mountList({ list: op, state: { conds: { fulltext: '' } } })
    controller.state.conds.fulltext = 'c'
    await settle()
    controller.state.conds.fulltext = 'ca'
    await settle()
    expect(calls.length).toBe(3)

    calls[2].resolve({ rows: [{ id: 3 }], count: 1 })
    await settle()
    expect(controller.state.data).toEqual({ rows: [{ id: 3 }], count: 1 })
    expect(controller.state.loading).toBe(false)

    calls[1].resolve({ rows: [{ id: 2 }, { id: 22 }], count: 2 })
    calls[0].reject('late failure')
    await settle()
    expect(controller.state.data).toEqual({ rows: [{ id: 3 }], count: 1 })
    expect(shown).toEqual([])

    controller.state.conds.fulltext = 'can'
    await settle()
    calls[3].resolve({ rows: [], count: 0 })
    controller.state.conds.fulltext = 'cano'
    await settle()
    expect(controller.state.loading).toBe(true)
    calls[4].resolve({ rows: [{ id: 4 }], count: 1 })
    await settle()
    expect(controller.state.loading).toBe(false)
    expect(controller.state.data.rows).toEqual([{ id: 4 }])
  })

  test('a failed load leaves no cards and shows the error', async () => {
    const { op, calls } = pending()
    const { controller } = mountList({ list: op })
    calls[0].resolve({ rows: [{ id: 1 }], count: 1 })
    await settle()
    controller.state.conds.page = 2
    await settle()
    calls[1].reject('signatureFailed')
    await settle()
    expect(controller.state.data).toEqual({ rows: [], count: 0 })
    expect(controller.state.loading).toBe(false)
    expect(shown).toEqual([['error', 'Signature Failed']])
  })

  test('a page beyond the last (records removed meanwhile) gives way to the last page', async () => {
    const { op, calls } = pending()
    const { controller } = mountList({ list: op })
    calls[0].resolve({ rows: [], count: 0 })
    await settle()
    controller.state.conds.page = 5
    await settle()
    calls[1].resolve({ rows: [], count: 65 })
    await settle()
    expect(controller.state.conds.page).toBe(3)
    expect(calls[2].arg.page).toBe(3)
    calls[2].resolve({ rows: [{ id: 61 }], count: 61 })
    await settle()
    expect(controller.state.data).toEqual({ rows: [{ id: 61 }], count: 61 })
    // An empty list stays on its page.
    controller.list()
    calls[3].resolve({ rows: [], count: 0 })
    await settle()
    expect(controller.state.conds.page).toBe(3)
    expect(calls.length).toBe(4)
  })

  test('a change of records run through the controller waits for a reload of the same page, scroll kept', async () => {
    const { op, calls } = pending()
    const scrolled = []
    const changed = []
    const { controller } = mountList({ list: op, onChanged: () => changed.push('tree') })
    controller.state.table = { scrollTo: (o) => scrolled.push(o) }
    calls[0].resolve({ rows: [{ id: 1 }, { id: 2 }], count: 2 })
    await settle()
    let done = false
    // No report of the change comes: the controller reloads by itself.
    const saving = controller.changing(async () => ({ id: 3 })).then((a) => (done = a))
    await new Promise((r) => setTimeout(r, 400))
    expect(calls.length).toBe(2)
    expect(changed).toEqual(['tree'])
    expect(done).toBe(false)
    calls[1].resolve({ rows: [{ id: 3 }, { id: 1 }, { id: 2 }], count: 3 })
    await saving
    expect(done).toEqual({ id: 3 })
    expect(controller.state.data.count).toBe(3)
    expect(scrolled).toEqual([])
  })

  test('a load with a scroll flag scrolls the grid to its top', async () => {
    const { op, calls } = pending()
    const scrolled = []
    const { controller } = mountList({ list: op })
    controller.state.table = { scrollTo: (o) => scrolled.push(o) }
    calls[0].resolve({ rows: [], count: 0 })
    await settle()
    expect(scrolled).toEqual([])
    controller.list(true)
    calls[1].resolve({ rows: [], count: 0 })
    await settle()
    expect(scrolled).toEqual([{ top: 0 }])
  })
})

describe('form controller', () => {
  function mountForm(options) {
    let controller
    mount(
      defineComponent({
        setup() {
          controller = useForm(options)
          return () => null
        },
      }),
    )
    return controller
  }

  test('saves once however often it is clicked, reads the record again and says Saved', async () => {
    const saves = pending()
    let stored = { id: 1, pageCols: 3 }
    const form = mountForm({ get: async () => ({ ...stored }), save: saves.op })
    await settle()
    expect(form.state.data).toEqual({ id: 1, pageCols: 3 })

    form.state.data.pageCols = 5
    let called = 0
    const first = form.save(() => called++)
    const second = form.save(() => called++)
    await settle()
    expect(saves.calls.length).toBe(1)
    stored = saves.calls[0].arg
    saves.calls[0].resolve()
    await Promise.all([first, second])
    expect(called).toBe(1)
    expect(form.state.data).toEqual({ id: 1, pageCols: 5 })
    expect(shown).toEqual([['success', 'Saved']])
    expect(form.state.loading).toBe(false)
  })

  test('a failed validation or save stores nothing more and keeps the edits', async () => {
    const saves = pending()
    const form = mountForm({ get: async () => ({ pageCols: 3 }), save: saves.op })
    await settle()
    form.state.form = { validate: () => Promise.reject([[{ message: 'Please input page columns' }]]) }
    await form.save()
    expect(saves.calls.length).toBe(0)

    form.state.form = { validate: () => Promise.resolve() }
    form.state.data.pageCols = 7
    const saving = form.save()
    await settle()
    saves.calls[0].reject('userFrozen')
    await saving
    expect(form.state.data.pageCols).toBe(7)
    expect(shown).toEqual([['error', 'User Frozen']])
  })
})

describe('records changed by the program', () => {
  // The program's event stream, as the browser would deliver it.
  const handlers = new Map()
  class FakeSource {
    constructor() {
      this.readyState = 1
    }
    addEventListener(name, fn) {
      if (!handlers.has(name)) handlers.set(name, new Set())
      handlers.get(name).add(fn)
    }
  }
  FakeSource.CLOSED = 2
  const report = () => {
    for (const fn of handlers.get('mediasChanged') ?? []) fn({ type: 'mediasChanged', data: '[0,0]' })
  }

  beforeEach(async () => {
    globalThis.EventSource = FakeSource
    const { openEvents } = await import('../src/api/bridge.js')
    openEvents()
  })

  test('a report reloads the tree and the page; reports during a reload give one more, not one each', async () => {
    const { op, calls } = pending()
    const trees = []
    const { controller, wrapper } = mountList({ list: op, state: { conds: { dir: '' } }, onChanged: () => trees.push(1) })
    controller.state.conds.page = 2
    await settle()
    calls[0].resolve({ rows: [{ id: 1 }], count: 40 })
    calls[1].resolve({ rows: [{ id: 31 }], count: 40 })
    await settle()

    report()
    await settle()
    expect(calls.length).toBe(3)
    expect(calls[2].arg.page).toBe(2)
    report()
    report()
    calls[2].resolve({ rows: [{ id: 31 }], count: 39 })
    await settle()
    expect(calls.length).toBe(4)
    calls[3].resolve({ rows: [{ id: 32 }], count: 38 })
    await settle()
    expect(calls.length).toBe(4)
    expect(trees.length).toBe(2)
    expect(controller.state.data).toEqual({ rows: [{ id: 32 }], count: 38 })
    wrapper.unmount()
  })

  test('a call whose change is reported waits for the reload the report started, and no other', async () => {
    const { op, calls } = pending()
    const { controller, wrapper } = mountList({ list: op })
    calls[0].resolve({ rows: [], count: 0 })
    await settle()
    let answered = false
    const saving = controller.changing(async () => {
      report() // the program reports before it answers
      return 'copy'
    }).then((a) => (answered = a))
    await settle()
    expect(calls.length).toBe(2)
    expect(answered).toBe(false)
    calls[1].resolve({ rows: [{ id: 9 }], count: 1 })
    await saving
    expect(answered).toBe('copy')
    expect(calls.length).toBe(2)
    wrapper.unmount()
  })
})
