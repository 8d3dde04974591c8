// The routes behind "#": the tab shell at "/", each screen a child loaded
// on its first visit.
import { createRouter, createWebHashHistory } from 'vue-router'

export const routes = [
  {
    path: '/',
    name: 'home',
    component: () => import('../pages/home/index.vue'),
    children: [
      { path: '/photo', name: 'photo', component: () => import('../pages/photo/index.vue') },
      { path: '/video', name: 'video', component: () => import('../pages/video/index.vue') },
      { path: '/similar', name: 'similar', component: () => import('../pages/similar/index.vue') },
      { path: '/library', name: 'library', component: () => import('../pages/library/index.vue') },
      { path: '/setting', name: 'setting', component: () => import('../pages/setting/index.vue') },
    ],
  },
  { path: '/:other(.*)*', redirect: '/' },
]

export default createRouter({ history: createWebHashHistory(), routes })
